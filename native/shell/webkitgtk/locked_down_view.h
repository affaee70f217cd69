#pragma once
// The safe defaults of the program's one web view: it shows our own content
// and nothing else.
#include <webkit2/webkit2.h>

#include <string>

namespace vantrel::shell {

// Settings for a view of the program's own page: no hardware-accelerated
// compositing (it holds on to GPU-path memory for nothing a list needs), no
// clipboard or window opening from script, developer tools only in a build
// configured with VANTREL_DEVELOPER_TOOLS.
WebKitSettings* new_locked_down_settings();

// Wires the view's policies: navigation stays on `origin` (such as
// "app://localhost"); a link that asks for a new browsing context opens in
// the user's browser when it is http or https, and only for something the
// user did (a press of a mouse button or a key, a touch, or an activation of
// that link reported by the link activation extension), one link per action
// (LinkPermit); nowhere otherwise; no permissions, no downloads, a context
// menu of editing actions only, no zoom.
void lock_down_view(WebKitWebView* view, std::string origin);

// The program's web context: ephemeral (nothing of the page is written to
// the home), with the cache model of a document viewer and the link
// activation extension. The program and the floor tool (tools/floor) make
// theirs here, so that the floor measures what the program runs.
WebKitWebContext* new_web_context();

// A view on `context` with `manager`, the settings above and the policies of
// lock_down_view(). Floating, like any new widget.
WebKitWebView* new_locked_down_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                                    std::string origin);

}  // namespace vantrel::shell

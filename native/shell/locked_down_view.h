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
// the user's browser when it is http or https, and only for a press of a
// mouse button or a key the user made, one link per press; nowhere
// otherwise; no
// permissions, no downloads, a context menu of editing actions only, no
// zoom.
void lock_down_view(WebKitWebView* view, std::string origin);

// True when `uri` has exactly the origin `origin` (scheme://host[:port]).
bool has_origin(const char* uri, const std::string& origin);

}  // namespace vantrel::shell

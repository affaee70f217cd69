#pragma once
// The main window's web view on one engine (WebKitGTK, WebView2). Each
// engine's room implements it; what it does is the same everywhere:
//   - serves the own scheme (app://localhost/...) from memory, every
//     response as respond_to_content_request() (content_response.h) builds
//     it, the page's with its content security policy;
//   - runs bridge_script() with the engine's transport (bridge_script.h) in
//     the top frame at document start, before the page's own script;
//   - hands every message the page posts to BridgeDispatcher::receive()
//     (bridge_dispatch.h) with the address of the document that posted it,
//     and gives the page each reply the dispatcher hands back;
//   - keeps the view on the own origin: other navigations, new windows,
//     permissions and downloads are refused; a link that asks for a new
//     browsing context opens in the user's browser (http and https only, one
//     per user gesture).
// UI thread only.
#include <string>

namespace vantrel::shell {

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;

  // Delivers one message of bridge_message.h (an event) to the page, hidden
  // or not. Failures are ignored.
  virtual void post_to_page(const std::string& message) = 0;
};

}  // namespace vantrel::shell

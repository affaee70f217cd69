#pragma once
// The page's window into native code: invoke() calls reach the five commands
// through one script message handler with reply; events go back to the page
// by calling the dispatcher the bridge script defined.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app.h"

namespace vantrel::shell {

class WebViewBridge {
 public:
  explicit WebViewBridge(App& app) : app_(app) {}
  WebViewBridge(const WebViewBridge&) = delete;
  WebViewBridge& operator=(const WebViewBridge&) = delete;

  // Adds the bridge script (document start, top frame) and the message
  // handler to `manager`. Only pages of `origin` (such as "app://localhost")
  // may call commands. This object must outlive the manager's views.
  void install(WebKitUserContentManager* manager, std::string origin);

  // The view whose page may call; set once the view exists.
  void attach(WebKitWebView* view) { view_ = view; }

  // Delivers an event to the page. Main thread; failures are ignored.
  void emit(std::string_view event, const std::string& json_payload);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  App& app_;
  std::string origin_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vantrel::shell

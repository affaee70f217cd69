#pragma once
// The bridge's transport on WebKitGTK: the page's messages arrive through one
// script message handler with reply and go to the dispatcher; a call's answer
// goes back as its message's reply, events by calling the receiver the
// bridge script defined.
#include <webkit2/webkit2.h>

#include <string>

#include "bridge_dispatch.h"

namespace vantrel::shell {

class WebViewBridge {
 public:
  explicit WebViewBridge(BridgeDispatcher& dispatcher) : dispatcher_(dispatcher) {}
  WebViewBridge(const WebViewBridge&) = delete;
  WebViewBridge& operator=(const WebViewBridge&) = delete;

  // Adds the bridge script (document start, top frame) and the message
  // handler to `manager`. This object must outlive the manager's views.
  void install(WebKitUserContentManager* manager);

  // The view whose page may call; set once the view exists.
  void attach(WebKitWebView* view) { view_ = view; }

  // Hands the page one message (an event). Main thread; failures are
  // ignored.
  void post(const std::string& message);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  BridgeDispatcher& dispatcher_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vantrel::shell

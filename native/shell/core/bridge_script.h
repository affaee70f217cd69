#pragma once
// The script every web view host runs in the page at document start, before
// the page's own script, that gives the page its bridge:
// window.vantrelBridge = { invoke(command, args), listen(event, handler) }.
// One script for every engine: only its transport, how a message reaches the
// host and how the host's messages come back, differs.
#include <string>
#include <string_view>

namespace vantrel::shell {

enum class BridgeTransport {
  // WebKitGTK: the script message handler kBridgeMessageHandler, with reply.
  // A call's answer comes back as its message's reply (a refusal rejects
  // it); events come by the host calling bridge_receive_call().
  webkit_message_handler,
  // WebView2: window.chrome.webview.postMessage; answers and events arrive
  // as the web view's message events.
  webview2_web_message,
};

// Name of the WebKitGTK script message handler that invoke() posts to.
inline constexpr std::string_view kBridgeMessageHandler = "vantrel";

// Source of the bridge script for `transport`.
std::string bridge_script(BridgeTransport transport);

// Body of the function through which the WebKitGTK host hands the page one
// message (bridge_message.h); it receives the argument `message`.
std::string_view bridge_receive_call();

}  // namespace vantrel::shell

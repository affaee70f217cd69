#pragma once
// The script injected at document start that gives the page its bridge:
// window.vantrelBridge = { invoke(command, args), listen(event, handler) }.
#include <string_view>

namespace vantrel::shell {

// Name of the script message handler that invoke() posts to.
inline constexpr std::string_view kBridgeMessageHandler = "vantrel";

// Source of the bridge script.
std::string_view bridge_script();

// Body of the function the native side calls to deliver an event; it
// receives the arguments `name` and `payload` (JSON text).
std::string_view bridge_dispatch_call();

}  // namespace vantrel::shell

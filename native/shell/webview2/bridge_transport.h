#pragma once
// The page bridge's transport over WebView2's web messages. The bridge
// script of the core expects window.webkit.messageHandlers.vantrel.
// postMessage(text) to return a promise of the reply text; the transport
// script, injected just before it, provides exactly that over
// chrome.webview:
//   page to native  "<id>:<request>"   (a string message; the request is the
//                                       core's {"command", "args"} text)
//   native to page  {"id": N, "value": <answer>} or {"id": N, "error": "..."}
//                   {"event": "<name>", "payload": <payload>}  (JSON messages)
// No WebView2 type here: the Windows test build's stand-in speaks the same.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "view_commands.h"

namespace vantrel::shell {

std::string_view webview2_transport_script();

struct PageCall {
  std::uint64_t id = 0;
  std::string_view request;  // for parse_bridge_request
};

// Splits a page message; nothing when it is not "<id>:<request>".
std::optional<PageCall> split_page_message(std::string_view message);

// The reply to call `id`; an answer without JSON is an error.
std::string reply_message(std::uint64_t id, const CommandAnswer& answer);
std::string error_message(std::uint64_t id, std::string_view error);
// An event for the page's listeners; `payload` is JSON text.
std::string event_message(std::string_view event, std::string_view payload);

}  // namespace vantrel::shell

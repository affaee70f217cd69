#pragma once
// What the native side posts to the page's bridge, as JSON text: the answer
// to one call, keyed by the id the page gave it, or an event.
//   {"id":N,"result":VALUE}   {"id":N,"error":"TEXT"}   {"event":"NAME","payload":VALUE}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::shell {

struct BridgeReply {
  std::optional<std::uint64_t> id;    // null in the text when the call gave none
  std::optional<std::string> result;  // the answer as JSON text
  std::string error;                  // why the call is rejected otherwise
};

// An error that is not well-formed UTF-8 (a command name made up by the
// page, say) is sent as "malformed bridge request".
std::string bridge_reply_message(const BridgeReply& reply);

// `json_payload` must be JSON text; it is embedded as it stands.
std::string bridge_event_message(std::string_view event, std::string_view json_payload);

}  // namespace vantrel::shell

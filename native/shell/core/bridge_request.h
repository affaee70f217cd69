#pragma once
// A command call from the page, checked before any native work starts. The
// injected bridge script makes the same checks; this side trusts none of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::shell {

enum class BridgeCommand {
  get_agents,
  get_agents_federated,
  get_roster,
  set_agent_enabled,
  show_main_window,
};

struct BridgeRequest {
  BridgeCommand command = BridgeCommand::get_agents;
  std::string agent_id;  // set_agent_enabled only
  bool enabled = false;  // set_agent_enabled only
};

struct ParsedBridgeRequest {
  std::optional<BridgeRequest> request;  // set when the call may go ahead
  std::string error;                     // why it was refused otherwise
  // The page's number for the call, which its answer carries back; also set
  // for a refused call whenever the message was readable enough to give it.
  std::optional<std::uint64_t> id;
};

// A real call is well under a kilobyte; anything near this size is not one.
inline constexpr std::size_t max_bridge_request_bytes = 64 * 1024;

// Parses the page's message, the JSON text
// {"id": N, "command": NAME, "args": ARGS}; the id, a whole number from 0 to
// 2^64-1, may be left out. Unknown names and missing or ill-typed arguments
// are refused; extra arguments are ignored. The message is read like the CLI's reports: without
// recursion, nesting no deeper than json::max_depth, no NUL byte, and no
// longer than max_bridge_request_bytes; anything else is malformed.
ParsedBridgeRequest parse_bridge_request(std::string_view message);

}  // namespace vantrel::shell

#pragma once
// The blocking view commands. They run on a worker thread (command_worker.h)
// so the UI thread never waits for the CLI.
#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "bridge_request.h"

namespace vantrel::shell {

struct CommandAnswer {
  std::optional<std::string> json;  // the answer as JSON text
  std::string error;                // why the call is rejected otherwise
};

// What a worker does for get_agents, get_agents_federated, get_roster and
// set_agent_enabled. Blocks for the length of a CLI run; never throws: a
// failing task answers with the command's own failure text.
CommandAnswer answer_blocking_command(App& app, const BridgeRequest& request);

// Runs answer_blocking_command on a worker thread (command_worker.h) and hands
// the answer to `done` on the UI thread. A roster write beyond the pending
// ones allowed is answered at once with its refusal, before any work.
void run_command(App& app, BridgeRequest request, std::function<void(CommandAnswer)> done);

}  // namespace vantrel::shell

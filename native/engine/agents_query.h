#pragma once
// The two ways the tray runs the Vantrel CLI. Both block (up to the run's
// time limit): never call them on the user-interface thread.
#include <optional>
#include <string>
#include <vector>

#include "agents_result.h"
#include "scope.h"

namespace vantrel {

// One agents query: locate, run, parse, overlay live processes, derive health.
// Overlapping queries of one scope share one CLI run.
AgentsResult query_agents(Scope scope);

// The plain run: the CLI's standard output as text, or one failure message.
struct CliOutput {
  std::optional<std::string> output;  // set on success
  std::string error;                  // the failure text otherwise
};
// Throws (std::system_error) only when a reader thread cannot be started.
CliOutput run_cli(const std::vector<std::string>& args);

}  // namespace vantrel

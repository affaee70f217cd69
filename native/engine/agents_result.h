#pragma once
// The outcome of one agents query, whatever happened. Exactly one of `report`
// and `error` is set; every failure is red with a message.
#include <optional>
#include <string>

#include "agents_report.h"
#include "health.h"

namespace vantrel {

struct AgentsResult {
  Health health = Health::red;
  std::optional<AgentsReport> report;
  std::optional<std::string> error;
  std::string command;           // "" when no run was attempted
  std::string cli_path;          // "" when no run was attempted
  std::string cli_resolved_via;  // "" when no run was attempted
};

// A red result for a failure that never reached the runner.
AgentsResult failed_result(std::string message);

enum class JsonLayout { compact, indented };

// JSON text of a result: all six members in order, the report with every
// member. Compact for the view, indented (two spaces) for the self-test.
struct JsonText {
  std::optional<std::string> text;  // set on success
  std::string error;                // the writer's complaint otherwise
};
JsonText write_agents_result(const AgentsResult& result, JsonLayout layout);

// Number of agents in the report, 0 without a report.
std::size_t agent_count(const AgentsResult& result);

}  // namespace vantrel

#include "agents_query.h"

#include "captured_run.h"
#include "cli_location.h"
#include "cli_outcome.h"
#include "single_flight.h"

namespace vantrel {

namespace {

std::vector<std::string> agents_arguments(Scope scope) {
  if (scope == Scope::federated) return {"agents", "--json", "--federated"};
  return {"agents", "--json"};
}

AgentsResult run_agents_query(Scope scope) {
  const CliResolution cli = resolve_cli();
  const std::vector<std::string> args = agents_arguments(scope);
  const RunOutcome outcome = run_captured(cli.program(), args);
  return agents_result_from_run(outcome, cli, command_line(cli.cli_path, args),
                                std::chrono::system_clock::now());
}

}  // namespace

AgentsResult query_agents(Scope scope) {
  return agents_flights().run(scope, [scope] { return run_agents_query(scope); });
}

CliOutput run_cli(const std::vector<std::string>& args) {
  const CliResolution cli = resolve_cli();
  // A reader thread that cannot be started throws out of here on purpose:
  // the roster operation's task fails, and its caller reports that failure.
  return cli_output_from_run(run_captured(cli.program(), args), cli);
}

}  // namespace vantrel

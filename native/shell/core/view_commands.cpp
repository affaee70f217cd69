#include "view_commands.h"

#include <exception>
#include <memory>

#include "agents_query.h"
#include "agents_result.h"
#include "command_worker.h"
#include "pending_roster_writes.h"
#include "roster.h"
#include "tray_status.h"

namespace vantrel::shell {
namespace {

CommandAnswer agents_answer(const AgentsResult& result) {
  JsonText text = write_agents_result(result, JsonLayout::compact);
  if (!text.text) return {std::nullopt, text.error};
  return {std::move(text.text), {}};
}

// The exception's text when a task ends by throwing, which is the only way a
// task here fails without a result.
template <typename Work>
std::optional<std::string> task_failure(Work&& work) {
  try {
    work();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
}

CommandAnswer agents_command(App& app, Scope scope) {
  AgentsResult result;
  auto failure = task_failure([&] {
    result = scope == Scope::local ? query_and_update_tray(app) : query_agents(scope);
  });
  if (failure) {
    result = failed_result("Vantrel " + std::string(scope_name(scope)) + " read task failed: " +
                           *failure);
  }
  return agents_answer(result);
}

CommandAnswer roster_answer(const RosterResult& result) {
  JsonText text = write_roster_result(result);
  if (!text.text) return {std::nullopt, text.error};
  return {std::move(text.text), {}};
}

CommandAnswer roster_command(App& app, const BridgeRequest& request) {
  bool write = request.command == BridgeCommand::set_agent_enabled;
  RosterResult result;
  auto failure = task_failure([&] {
    result = write ? write_roster(request.agent_id, request.enabled,
                                  [&app] { refresh_and_broadcast(app); })
                   : read_roster();
  });
  if (failure) result = roster_task_failed(write ? RosterOp::write : RosterOp::read, *failure);
  return roster_answer(result);
}

}  // namespace

void run_command(App& app, BridgeRequest request, std::function<void(CommandAnswer)> done) {
  std::shared_ptr<PendingRosterWrites::Admission> admission;
  if (request.command == BridgeCommand::set_agent_enabled) {
    auto admitted = pending_roster_writes().admit();
    if (!admitted) {
      done(roster_answer(too_many_pending_roster_writes()));
      return;
    }
    admission = std::make_shared<PendingRosterWrites::Admission>(std::move(*admitted));
  }
  // The admission is released once the answer has been handed on.
  run_on_worker(app, std::move(request),
                [admission = std::move(admission), done = std::move(done)](CommandAnswer answer) {
                  done(std::move(answer));
                });
}

CommandAnswer answer_blocking_command(App& app, const BridgeRequest& request) {
  switch (request.command) {
    case BridgeCommand::get_agents:
      return agents_command(app, Scope::local);
    case BridgeCommand::get_agents_federated:
      return agents_command(app, Scope::federated);
    case BridgeCommand::get_roster:
    case BridgeCommand::set_agent_enabled:
      return roster_command(app, request);
    case BridgeCommand::show_main_window:
      break;
  }
  return {std::nullopt, "not a blocking command"};
}

}  // namespace vantrel::shell

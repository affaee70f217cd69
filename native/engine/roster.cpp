#include "roster.h"

#include "agents_query.h"

namespace vantrel {

namespace {

RosterResult roster_error(std::string message) { return RosterResult{std::nullopt, std::move(message)}; }

}  // namespace

bool is_valid_agent_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-') return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

RosterResult read_roster() {
  CliOutput run = run_cli({"agents", "list", "--json"});
  if (!run.output) return roster_error(std::move(run.error));
  RosterParse parsed = parse_roster(*run.output);
  if (!parsed.report) return roster_error("Roster JSON did not parse: " + parsed.error);
  return RosterResult{std::move(parsed.report), std::nullopt};
}

RosterResult write_roster(std::string_view agent_id, bool enabled,
                          const std::function<void()>& refresh_and_broadcast) {
  if (!is_valid_agent_id(agent_id)) return roster_error("Invalid agent id: " + std::string(agent_id));
  CliOutput run = run_cli({"agents", enabled ? "enable" : "disable", std::string(agent_id)});
  if (!run.output) return roster_error(std::move(run.error));
  // The change has taken effect: the tray and the open view learn of it even
  // if reading the roster back fails.
  if (refresh_and_broadcast) refresh_and_broadcast();
  RosterResult read_back = read_roster();
  // Told apart from a refused change, which the user would try again.
  if (read_back.error) {
    read_back.error = "The change may have applied, but the roster could not be read back: " + *read_back.error;
  }
  return read_back;
}

RosterResult roster_task_failed(RosterOp op, std::string_view why) {
  return roster_error(std::string(op == RosterOp::read ? "roster read task failed: " : "roster write task failed: ") +
                      std::string(why));
}

}  // namespace vantrel

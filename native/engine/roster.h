#pragma once
// The federation roster: which agents share redacted memory summaries with
// the user's other agents. Read and changed only through the CLI.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents_result.h"  // JsonText

namespace vantrel {

struct RosterAgent {
  std::string id;  // required
  std::optional<std::string> label;
  bool detected = false;
  bool enabled = true;  // a row without it counts as enabled
  bool manifest = false;
};

struct RosterReport {
  std::string schema;  // required
  std::vector<RosterAgent> agents;
};

// The answer of both roster commands: exactly one of the two is set.
struct RosterResult {
  std::optional<RosterReport> report;
  std::optional<std::string> error;
};

struct RosterParse {
  std::optional<RosterReport> report;
  std::string error;  // the reader's description, with line and column
};
RosterParse parse_roster(std::string_view text);

// 1 to 64 of a-z, 0-9, "_" and "-", not starting with "-". Checked before any
// run, so an id can never reach the CLI as an option.
bool is_valid_agent_id(std::string_view id);

// `agents list --json`, parsed. Blocks for the CLI run: never call it on the
// user-interface thread.
RosterResult read_roster();

// `agents enable|disable <id>`; on success `refresh_and_broadcast`, then the
// roster read again. On failure neither refresh nor read. A read-back that
// fails answers its failure behind a note that the change may have applied.
// Blocks likewise.
RosterResult write_roster(std::string_view agent_id, bool enabled,
                          const std::function<void()>& refresh_and_broadcast);

// The answer when the worker running a roster operation failed without one:
// "roster read task failed: {why}" or "roster write task failed: {why}".
enum class RosterOp { read, write };
RosterResult roster_task_failed(RosterOp op, std::string_view why);

// Compact JSON: {"report":...,"error":...}, every roster member written.
JsonText write_roster_result(const RosterResult& result);

}  // namespace vantrel

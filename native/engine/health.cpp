/*
 * Names the health levels and derives one from a report. The checks run from the most decisive
 * down: no agents, all erroneous, something live, then the age of the newest session. Errors in
 * only some agents cap the result at yellow.
 */
#include "health.h"

#include <algorithm>
#include <optional>

#include "agents_report.h"
#include "parse_day.h"

namespace vantrel {

std::string_view health_name(Health health) {
  switch (health) {
    case Health::grey: return "grey";
    case Health::green: return "green";
    case Health::yellow: return "yellow";
    case Health::red: return "red";
  }
  return "red";
}

std::string_view health_title(Health health) {
  switch (health) {
    case Health::grey: return "Grey";
    case Health::green: return "Green";
    case Health::yellow: return "Yellow";
    case Health::red: return "Red";
  }
  return "Red";
}

Health derive_health(const AgentsReport& report, std::chrono::system_clock::time_point now) {
  const auto& agents = report.agents;
  // Has to come first: all_of is true for an empty range and would give red.
  if (agents.empty()) return Health::grey;

  const auto erroneous = [](const Agent& a) { return a.parse_error.has_value(); };
  if (std::all_of(agents.begin(), agents.end(), erroneous)) return Health::red;
  const bool any_error = std::any_of(agents.begin(), agents.end(), erroneous);

  const bool live = std::any_of(agents.begin(), agents.end(), [](const Agent& a) {
    return a.live_count.value_or(0) > 0 || a.live_process_count.value_or(0) > 0;
  });
  if (live) return any_error ? Health::yellow : Health::green;

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Whole days since the epoch, rounded down: 172799 seconds is day 1. Times before the epoch
  // count as day 0.
  const std::int64_t today = seconds < 0 ? 0 : seconds / 86400;

  std::optional<std::int64_t> freshest_age;
  for (const Agent& agent : agents) {
    if (!agent.freshest_session_date) continue;
    if (const auto day = parse_day(*agent.freshest_session_date)) {
      const std::int64_t age = today - *day;
      // The smallest age wins; a date in the future gives a negative age and counts as fresh.
      freshest_age = freshest_age ? std::min(*freshest_age, age) : age;
    }
  }
  // On day 100, a session from day 93 is fresh and one from day 92 is stale.
  const bool stale = !freshest_age || *freshest_age >= 8;
  return any_error || stale ? Health::yellow : Health::green;
}

}  // namespace vantrel

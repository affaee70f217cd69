// The tooltip the tray shows after each local query: level words, agent
// count with its plural, and the live total.
#include "tray_tooltip.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace vantrel::shell {
namespace {

struct Live {
  std::optional<std::uint64_t> live_count;
  std::optional<std::uint64_t> live_process_count;
};

AgentsResult result_with(Health health, const std::vector<Live>& agents) {
  AgentsResult result;
  result.health = health;
  result.report = AgentsReport{};
  result.report->schema = "vantrel.agents/1";
  for (const Live& live : agents) {
    Agent agent;
    agent.id = "agent-" + std::to_string(result.report->agents.size());
    agent.live_count = live.live_count;
    agent.live_process_count = live.live_process_count;
    result.report->agents.push_back(agent);
  }
  return result;
}

TEST(TrayTooltip, FollowsLevelCountAndLiveTotal) {
  struct Case {
    const char* what;
    AgentsResult result;
    const char* tooltip;
  };
  AgentsResult failed;
  failed.health = Health::red;
  failed.error = "The Vantrel CLI is not installed";
  const Case cases[] = {
      {"three agents, two live",
       result_with(Health::green, {{1, std::nullopt}, {1, std::nullopt}, {0, std::nullopt}}),
       "Vantrel · Memory present & fresh (3 agents · 2 live)"},
      {"empty report: zero is plural", result_with(Health::grey, {}),
       "Vantrel · No agents published yet (0 agents)"},
      {"one agent is singular, no live suffix", result_with(Health::yellow, {{}}),
       "Vantrel · Usable; attention warranted (1 agent)"},
      {"live_count 0 falls back to the process count", result_with(Health::green, {{0, 2}}),
       "Vantrel · Memory present & fresh (1 agent · 2 live)"},
      {"a positive live_count wins over the process count",
       result_with(Health::green, {{3, 5}, {}}),
       "Vantrel · Memory present & fresh (2 agents · 3 live)"},
      {"process counts alone add up", result_with(Health::green, {{std::nullopt, 1}, {0, 4}}),
       "Vantrel · Memory present & fresh (2 agents · 5 live)"},
      {"a sum past the largest count stays there",
       result_with(Health::green, {{std::numeric_limits<std::uint64_t>::max(), std::nullopt}, {1, std::nullopt}}),
       "Vantrel · Memory present & fresh (2 agents · 18446744073709551615 live)"},
      {"so does one through the process counts",
       result_with(Health::green, {{std::nullopt, std::numeric_limits<std::uint64_t>::max() - 1}, {0, 5}}),
       "Vantrel · Memory present & fresh (2 agents · 18446744073709551615 live)"},
      {"red with a report keeps its count", result_with(Health::red, {{}, {}}),
       "Vantrel · Can't read memory (2 agents)"},
      {"failed query: no report", failed, "Vantrel · Can't read memory (0 agents)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_tooltip(c.result), c.tooltip) << c.what;
  }
}

}  // namespace
}  // namespace vantrel::shell

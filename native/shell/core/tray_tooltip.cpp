#include "tray_tooltip.h"

#include <limits>

namespace vantrel::shell {
namespace {

std::string_view level_words(vantrel::Health health) {
  switch (health) {
    case vantrel::Health::grey: return "No agents published yet";
    case vantrel::Health::green: return "Memory present & fresh";
    case vantrel::Health::yellow: return "Usable; attention warranted";
    case vantrel::Health::red: break;
  }
  return "Can't read memory";
}

}  // namespace

std::uint64_t live_total(const vantrel::AgentsResult& result) {
  if (!result.report) return 0;
  std::uint64_t total = 0;
  for (const auto& agent : result.report->agents) {
    const std::uint64_t live = agent.live_count.value_or(0) > 0 ? *agent.live_count
                                                                 : agent.live_process_count.value_or(0);
    // Counts come from the CLI unchecked: a sum past the largest count stays
    // there rather than wrapping round to a small number or none.
    total = live > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + live;
  }
  return total;
}

std::string tray_tooltip(vantrel::Health health, std::size_t agents, std::uint64_t live) {
  std::string text = "Vantrel · ";
  text += level_words(health);
  text += " (";
  text += std::to_string(agents);
  text += agents == 1 ? " agent" : " agents";
  if (live != 0) {
    text += " · ";
    text += std::to_string(live);
    text += " live";
  }
  text += ')';
  return text;
}

std::string tray_tooltip(const vantrel::AgentsResult& result) {
  const std::size_t agents = result.report ? result.report->agents.size() : 0;
  return tray_tooltip(result.health, agents, live_total(result));
}

}  // namespace vantrel::shell

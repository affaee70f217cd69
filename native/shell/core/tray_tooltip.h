#pragma once
// The words of the tray: the tooltip that follows every local query.
#include <cstdint>
#include <string>
#include <string_view>

#include "agents_result.h"

namespace vantrel::shell {

// Start-up text of the tooltip and of the menu's status line.
inline constexpr std::string_view kTrayStartupText = "Vantrel · reading memory…";

// Live sessions across the report: an agent's `live_count` when it is above
// 0, else its `live_process_count`, else 0. 0 without a report; the sum
// stops at the largest value instead of wrapping.
std::uint64_t live_total(const vantrel::AgentsResult& result);

// "Vantrel · <level words> (<n> agent[s][ · <live> live])".
std::string tray_tooltip(vantrel::Health health, std::size_t agents, std::uint64_t live);
std::string tray_tooltip(const vantrel::AgentsResult& result);

}  // namespace vantrel::shell

#pragma once
// The memory layer's overall health: one value drives the tray picture, the
// tooltip words, the view's badge and the self-test's exit status.
#include <chrono>
#include <string_view>

namespace vantrel {

struct AgentsReport;

enum class Health { grey, green, yellow, red };

// "grey", "green", "yellow", "red": the JSON form.
std::string_view health_name(Health health);
// "Grey", "Green", "Yellow", "Red": diagnostics and the self-test summary.
std::string_view health_title(Health health);

// The level of a parsed report (after the live-process overlay): grey without
// agents, red when every agent is erroneous, yellow for some errors or, with
// nothing live, for no session within the last 7 days; green otherwise.
Health derive_health(const AgentsReport& report, std::chrono::system_clock::time_point now);

}  // namespace vantrel

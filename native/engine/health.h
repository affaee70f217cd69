#pragma once
// The memory layer's overall health: one value drives the tray picture, the
// tooltip words, the view's badge and the self-test's exit status.
#include <string_view>

namespace vantrel {

enum class Health { grey, green, yellow, red };

// "grey", "green", "yellow", "red": the JSON form.
std::string_view health_name(Health health);
// "Grey", "Green", "Yellow", "Red": diagnostics and the self-test summary.
std::string_view health_title(Health health);

}  // namespace vantrel

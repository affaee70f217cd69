#pragma once
// The process environment, as the CLI location reads it.
#include <optional>
#include <string>

namespace vantrel {

// The variable's value, or nothing when it is unset or not valid Unicode.
// Blank values are returned as they are; callers decide what blank means.
std::optional<std::string> environment_variable(const char* name);

}  // namespace vantrel

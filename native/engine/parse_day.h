#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

// Day number (days since 1970-01-01, earlier days negative) of a date written
// "YYYY-MM-DD", optionally followed by "T" and a time, which is ignored.
// Nothing for any other form or a day the Gregorian calendar lacks.
std::optional<std::int64_t> parse_day(std::string_view text);

}  // namespace vantrel

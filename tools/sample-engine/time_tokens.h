#pragma once
// The data set is written relative to the moment it is read, so the sample
// never goes stale. Strings may hold these tokens:
//   {today}  {today-N}  {today+N}      a UTC date, YYYY-MM-DD
//   {now}    {now-N<u>} {now+N<u>}     a UTC time stamp, YYYY-MM-DDTHH:MM:SSZ,
//                                      u being s, m, h or d
// Anything else in braces is left as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "json_value.h"

namespace vantrel::sample {

std::string utc_date(std::int64_t epoch_seconds);
std::string utc_timestamp(std::int64_t epoch_seconds);

std::string expand_time_tokens(std::string_view text, std::int64_t now);
// Every string of the tree, keys excepted.
void expand_time_tokens(JsonValue& value, std::int64_t now);

}  // namespace vantrel::sample

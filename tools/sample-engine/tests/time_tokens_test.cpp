// Time tokens keep the sample data set relative to the day it is read.
#include <gtest/gtest.h>

#include "time_tokens.h"

namespace vantrel::sample {
namespace {

// 2024-03-01T00:30:00Z: a leap-year month boundary, half an hour after midnight.
constexpr std::int64_t kNow = 1709253000;

TEST(TimeTokens, ExpandDatesAndTimeStampsAndLeaveOtherBracesAlone) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"{today}", "2024-03-01"},
      {"{today-1}", "2024-02-29"},
      {"{today+1}", "2024-03-02"},
      {"{now}", "2024-03-01T00:30:00Z"},
      {"{now-31m}", "2024-02-29T23:59:00Z"},
      {"{now-2h}", "2024-02-29T22:30:00Z"},
      {"{now-366d}", "2023-03-01T00:30:00Z"},
      {"{now-45s}", "2024-03-01T00:29:15Z"},
      {"{today}T09:00:00Z", "2024-03-01T09:00:00Z"},
      {"from {today-1} to {today}", "from 2024-02-29 to 2024-03-01"},
      // Not tokens: kept as written.
      {"{tomorrow}", "{tomorrow}"},
      {"{today-}", "{today-}"},
      {"{today-1h}", "{today-1h}"},
      {"{now-5y}", "{now-5y}"},
      {"{now", "{now"},
      {"a {b} {today}", "a {b} 2024-03-01"},
      {"{{today}}", "{2024-03-01}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_time_tokens(c.text, kNow), c.expected) << c.text;
  }
}

TEST(TimeTokens, ExpandEveryStringOfATreeButNotItsKeys) {
  ParsedJson doc = parse_json(R"({"{today}": ["{today}", {"d": "{now-1h}"}, 3]})");
  ASSERT_TRUE(doc.value) << doc.error;
  expand_time_tokens(*doc.value, kNow);
  EXPECT_EQ(write_json(*doc.value),
            "{\n  \"{today}\": [\n    \"2024-03-01\",\n    {\n      \"d\": \"2024-02-29T23:30:00Z\"\n"
            "    },\n    3\n  ]\n}");
}

}  // namespace
}  // namespace vantrel::sample

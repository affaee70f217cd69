// Day parsing and the health rule.
#include <gtest/gtest.h>

#include <chrono>

#include "agents_report.h"
#include "health.h"
#include "parse_day.h"

namespace vantrel {
namespace {

TEST(ParseDay, Table) {
  const struct {
    const char* text;
    std::optional<std::int64_t> day;
  } rows[] = {
      {"1970-01-01", 0},
      {"1969-12-31", -1},
      {"2000-03-01", 11017},
      {"2024-02-29", 19782},
      {"2024-02-29T23:59:00Z", 19782},
      {"2024-02-29T", 19782},
      {"2026-12-15", 20802},
      {"0001-01-01", -719162},
      {"+2024-2-29", 19782},   // a plus sign and short pieces are still numbers
      {"2024-+2-29", 19782},
      {"2000-02-29", 11016},   // divisible by 400: leap
      {"1900-02-29", {}},      // divisible by 100 only: not leap
      {"2024-02-30", {}},
      {"2023-02-29", {}},
      {"2024-04-31", {}},
      {"2024-13-01", {}},
      {"2024-00-10", {}},
      {"2024-01-00", {}},
      {"2024-02-29 23:59", {}},  // a space where the T belongs
      {"2024/02/29", {}},
      {"2024-2-29", {}},   // nine bytes
      {"", {}},
      {"2024-02-29x", {}},
      {"2024--2-29", {}},  // four pieces, one empty
      {"-2024-2-29", {}},
      {"2024-1-1-1", {}},
      {"+-2024-2-2", {}},
      {"2024-02-2a", {}},
      {"20240-2-29", 6673039},  // a five-digit year is still a year
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_day(row.text), row.day);
  }
}

using std::chrono::system_clock;

// Noon on 2026-12-15 (day 20802).
const system_clock::time_point today = system_clock::time_point{} + std::chrono::seconds(20802LL * 86400 + 43200);

// An agent of the table below: `A().error().live(2).date("2026-12-14")`.
struct A {
  Agent agent;
  A() { agent.id = "a"; }
  A& error() { agent.parse_error = ""; return *this; }
  A& live(std::uint64_t n) { agent.live_count = n; return *this; }
  A& processes(std::uint64_t n) { agent.live_process_count = n; return *this; }
  A& date(const char* d) { agent.freshest_session_date = d; return *this; }
  operator Agent() const { return agent; }
};

AgentsReport report_of(std::initializer_list<Agent> agents) {
  AgentsReport report;
  report.schema = "s";
  report.agents = agents;
  return report;
}

TEST(DeriveHealth, Table) {
  const struct {
    const char* name;
    AgentsReport report;
    Health health;
  } rows[] = {
      {"no agents", report_of({}), Health::grey},
      {"every agent erroneous, even live", report_of({A().error().live(3), A().error()}), Health::red},
      {"an error beside a live agent", report_of({A().error(), A().live(2)}), Health::yellow},
      {"live through the process count", report_of({A().processes(1)}), Health::green},
      {"live overrides staleness", report_of({A().live(1).date("2020-01-01")}), Health::green},
      {"zero counts are not live", report_of({A().live(0).processes(0).date("2026-12-15")}),
       Health::green},
      {"freshest 7 days ago", report_of({A().date("2026-12-08")}), Health::green},
      {"freshest 8 days ago", report_of({A().date("2026-12-07")}), Health::yellow},
      {"no dates at all", report_of({A(), A()}), Health::yellow},
      {"dates with slashes", report_of({A().date("2026/12/14")}), Health::yellow},
      {"the freshest counts", report_of({A().date("2026-11-15"), A().date("2026-12-14T10:00:00Z")}), Health::green},
      {"a date in the future", report_of({A().date("2027-01-01")}), Health::green},
      {"an error beside fresh sessions", report_of({A().error(), A().date("2026-12-15")}), Health::yellow},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(derive_health(row.report, today), row.health);
  }
}

// Only the date of the clock counts, and a clock before 1970 reads as day 0.
TEST(DeriveHealth, TodayIsTheUtcDayOfTheClock) {
  const AgentsReport report = report_of({A().date("2026-12-07")});
  const auto day = [](std::int64_t d, int s) { return system_clock::time_point{} + std::chrono::seconds(d * 86400 + s); };
  EXPECT_EQ(derive_health(report, day(20802 - 1, 86399)), Health::green);  // last second of 7 days later
  EXPECT_EQ(derive_health(report, day(20802, 0)), Health::yellow);         // first second of the 8th day
  EXPECT_EQ(derive_health(report_of({A().date("1970-01-01")}), system_clock::time_point{} - std::chrono::hours(1000)),
            Health::green);
}

}  // namespace
}  // namespace vantrel

// The burst rule on a scripted timeline: a fake clock that only moves when the
// loop waits, and a channel that hands out signals at given times.
#include "burst_coalescing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::presence {
namespace {

using std::chrono::milliseconds;
using Ms = std::int64_t;

struct FakeClock {
  milliseconds time{0};
  milliseconds now() const { return time; }
};

// Signals become available at their times; a wait moves the clock to the
// moment it ends. The channel closes at `closes_at` if given.
class ScriptedChannel {
 public:
  ScriptedChannel(FakeClock& clock, std::vector<Ms> signals, std::optional<Ms> closes_at)
      : clock_(clock), signals_(signals.begin(), signals.end()), closes_at_(closes_at) {}

  Received receive() { return wait_until(std::nullopt); }

  Received receive_for(std::chrono::nanoseconds timeout) {
    return wait_until(clock_.time + std::chrono::duration_cast<milliseconds>(timeout));
  }

 private:
  Received wait_until(std::optional<milliseconds> deadline) {
    const auto reached = [&](milliseconds at) { return !deadline || at <= *deadline; };
    std::optional<milliseconds> next, close;
    if (!signals_.empty()) next = milliseconds(signals_.front());
    if (closes_at_) close = milliseconds(*closes_at_);
    // Signals sent before the close are still delivered; none after it.
    if (next && (!close || *next <= *close) && reached(*next)) {
      clock_.time = std::max(clock_.time, *next);
      signals_.pop_front();
      return Received::signal;
    }
    if (close && reached(*close)) {
      clock_.time = std::max(clock_.time, *close);
      return Received::closed;
    }
    // Script exhausted: an endless blocking wait would never return, so
    // end the loop there; a bounded wait simply runs out.
    if (!deadline) return Received::closed;
    clock_.time = *deadline;
    return Received::timed_out;
  }

  FakeClock& clock_;
  std::deque<Ms> signals_;
  std::optional<Ms> closes_at_;
};

struct Timeline {
  Timeline(std::string name, std::vector<Ms> signals, std::vector<Ms> refreshes,
           Ms refresh_takes = 0, std::optional<Ms> closes_at = std::nullopt)
      : name(std::move(name)), signals(std::move(signals)), refreshes(std::move(refreshes)),
        refresh_takes(refresh_takes), closes_at(closes_at) {}

  std::string name;
  std::vector<Ms> signals;      // arrival times
  std::vector<Ms> refreshes;    // expected start times of the refreshes
  Ms refresh_takes;             // how long each refresh keeps the loop busy
  std::optional<Ms> closes_at;  // channel closed at this time
};

std::ostream& operator<<(std::ostream& out, const Timeline& t) { return out << t.name; }

std::vector<Ms> every(Ms step, Ms from, Ms to) {
  std::vector<Ms> times;
  for (Ms t = from; t <= to; t += step) times.push_back(t);
  return times;
}

class BurstCoalescing : public ::testing::TestWithParam<Timeline> {};

TEST_P(BurstCoalescing, RefreshesOncePerBurst) {
  const Timeline& t = GetParam();
  FakeClock clock;
  ScriptedChannel channel(clock, t.signals, t.closes_at);
  std::vector<Ms> refreshes;
  run_burst_refreshes(channel, clock, [&] {
    refreshes.push_back(clock.time.count());
    clock.time += milliseconds(t.refresh_takes);
  });
  EXPECT_EQ(refreshes, t.refreshes);
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, BurstCoalescing,
    ::testing::Values(
        Timeline{"single signal refreshes after 1.5 s of quiet", {0}, {1500}},
        Timeline{"signals in one event batch count once", {0, 0, 0}, {1500}},
        Timeline{"short burst refreshes 1.5 s after its last signal",
                 {0, 400, 1800, 3000, 4200}, {5700}},
        Timeline{"a gap of 1.5 s or more splits the bursts", {0, 1501, 4000}, {1500, 3001, 5500}},
        // 1 s apart without pause: the signal at 5 s closes the burst, the
        // next one opens a new burst.
        Timeline{"unbroken stream refreshes every five whole seconds",
                 every(1000, 0, 12000), {5000, 11000, 13500}},
        // The signal 4.9 s in is 4 whole seconds, not 5: keep gathering.
        Timeline{"elapsed time is truncated, not rounded", every(700, 0, 6300), {5600, 7800}},
        Timeline{"a burst ends by about 6.5 s at the latest",
                 {0, 1400, 2800, 4200, 4999, 6498}, {6498}},
        // Three signals arrive while the first refresh runs (1.5 s to 3.5 s):
        // together they cost one more refresh, gathered from 3.5 s on.
        Timeline{"signals queued during a refresh cost exactly one more",
                 {0, 2000, 2100, 3000}, {1500, 5000}, 2000},
        Timeline{"a refresh outlasting a whole stream still costs only one more",
                 {0, 1600, 2000, 2400, 2800, 3200, 3600, 4000, 9000}, {1500, 11000}, 8000},
        Timeline{"close during a burst ends it like quiet", {0, 700}, {1200}, 0, 1200},
        Timeline{"close while idle ends the loop", {0}, {1500}, 0, 3000},
        Timeline{"close before any signal: no refresh", {}, {}, 0, 0}),
    [](const auto& info) {
      std::string name;
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(BurstRule, CountsWholeSecondsOnly) {
  using std::chrono::nanoseconds;
  EXPECT_FALSE(burst_is_long_enough(nanoseconds(4'999'999'999)));
  EXPECT_TRUE(burst_is_long_enough(nanoseconds(5'000'000'000)));
}

}  // namespace
}  // namespace vantrel::presence

#pragma once
// Turning bursts of change signals into single refreshes. Kept apart from the
// platform notifier and from the real clock so the rule can be driven by a
// fake clock and a scripted channel.
#include <chrono>
#include <functional>

#include "change_channel.h"

namespace vantrel::presence {

// A burst ends after this much quiet...
inline constexpr std::chrono::nanoseconds quiet_period =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);
// ...or at the first signal once it has lasted this many whole seconds.
inline constexpr std::chrono::seconds longest_burst{5};

// Whether a burst that began `elapsed` ago has gone on long enough to refresh
// now instead of waiting for quiet. Elapsed time counts in whole seconds,
// truncated: 4.9 s is still 4.
constexpr bool burst_is_long_enough(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= longest_burst;
}

struct SteadyClock {
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// Runs `refresh` once per burst of signals received from `changes` until the
// channel is closed while idle. Channel needs receive() and
// receive_for(nanoseconds) returning Received; Clock needs now().
// A close met during a burst ends that burst like a run-out wait; its
// refresh still runs.
template <typename Channel, typename Clock>
void run_burst_refreshes(Channel& changes, Clock& clock, const std::function<void()>& refresh) {
  while (changes.receive() == Received::signal) {
    const auto burst_began = clock.now();
    while (changes.receive_for(quiet_period) == Received::signal) {
      if (burst_is_long_enough(clock.now() - burst_began)) break;
    }
    // Signals that arrive while this runs wait in the channel: the first of
    // them opens the next burst and the rest fold into it.
    refresh();
  }
}

}  // namespace vantrel::presence

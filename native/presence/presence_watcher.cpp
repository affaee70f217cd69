#include "presence_watcher.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "burst_coalescing.h"
#include "change_channel.h"
#include "change_notifier.h"
#include "path_text.h"

namespace vantrel::presence {
namespace {

// One whole line per message, written at once, so lines from other threads
// never interleave with it.
void report(const std::string& message) {
  const std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void watch_until_stopped(const std::filesystem::path& dir, std::function<void()> refresh,
                         WatcherStop* stop) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    report("tray: cannot create presence dir " + utf8_of(dir) + ": " + error.message());
    return;
  }

  // Declared before the notifier so that the notifier, whose thread sends
  // into it, is destroyed first.
  ChangeChannel changes;
  // Losing the directory is said once; its return is said and brings one
  // refresh, since what happened while it was gone was not seen.
  ChangeNotifierEvents events;
  events.changed = [&changes] { changes.send(); };
  events.lost = [&dir] {
    report("tray: presence dir " + utf8_of(dir) + " was removed or moved; watching for it again");
  };
  events.back = [&dir, &changes] {
    report("tray: watching " + utf8_of(dir) + " again");
    changes.send();
  };
  auto created = create_change_notifier(std::move(events));
  if (!created.notifier) {
    report("tray: presence watcher unavailable: " + created.error);
    return;
  }
  if (auto failure = created.notifier->watch(dir)) {
    report("tray: cannot watch " + utf8_of(dir) + ": " + *failure);
    return;
  }

  const WatcherStopLink close_on_stop(stop, changes);
  refresh();
  SteadyClock clock;
  run_burst_refreshes(changes, clock, refresh);
}

}  // namespace

void run_presence_watcher(const std::filesystem::path& dir, std::function<void()> refresh) {
  watch_until_stopped(dir, std::move(refresh), nullptr);
}

void run_presence_watcher(const std::filesystem::path& dir, std::function<void()> refresh,
                          WatcherStop& stop) {
  watch_until_stopped(dir, std::move(refresh), &stop);
}

}  // namespace vantrel::presence

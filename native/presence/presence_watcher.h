#pragma once
#include <filesystem>
#include <functional>

#include "watcher_stop.h"

namespace vantrel::presence {

// Body of the presence watcher thread. Creates `dir` (with its parents),
// watches the entries directly in it, calls `refresh` once as soon as the
// watch is in place, then once per burst of changes. Blocks between bursts.
// Should the directory be removed or moved away, says so on standard error
// once, creates it again as soon as its path is free, and refreshes once
// when the watch is back.
// Returns only when the watcher fails, after writing one "tray: ..." line to
// standard error; `refresh` has not been called then.
void run_presence_watcher(const std::filesystem::path& dir, std::function<void()> refresh);

// The same, for an owner that needs to end it: `stop.request()` ends the
// watcher once a refresh in progress (and a burst being gathered, which
// still gets its refresh) is over, and releases the watch. `stop` outlives
// the call.
void run_presence_watcher(const std::filesystem::path& dir, std::function<void()> refresh,
                          WatcherStop& stop);

}  // namespace vantrel::presence

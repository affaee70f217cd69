#pragma once
// The watcher on a real directory with the platform's real change
// notification. Each refresh runs an agents query against the fixture CLI,
// whose log records when every run started; counts and times come from that
// log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agents_query.h"
#include "path_text.h"
#include "presence_watcher.h"
#include "runner_test_support.h"

namespace vantrel::presence {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ms = std::int64_t;

inline Ms epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// A private home with a CLI log; the environment points the engine at the
// fixture CLI and at that log.
class WatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    dir_ = root_ / "presence";
    log_ = root_ / "cli.log";
    // Set before any thread starts; nothing changes them while one runs.
    env_.set("VANTREL_CLI", FIXTURE_CLI);
    env_.set("FIXTURE_REPORT", TEST_FIXTURES "/green-three-agents.json");
    env_.set("FIXTURE_LOG", utf8_of(log_));
  }

  void TearDown() override {
    if (watcher_.joinable()) stop_watcher();
  }

  // What the tray's refresh does first: a local agents query.
  static void refresh() {
    const AgentsResult result = query_agents(Scope::local);
    EXPECT_TRUE(result.report.has_value()) << result.error.value_or("");
  }

  void start_watcher() {
    watcher_ = std::thread([this, dir = dir_] {
      run_presence_watcher(
          dir,
          [this, &dir] {
            refresh();
            note_entries(dir);
          },
          stop_);
    });
  }

  void stop_watcher() {
    stop_.request();
    watcher_.join();
  }

  // The names in the presence directory at each refresh, as the CLI found
  // them there.
  std::vector<std::vector<std::string>> entries_at_refreshes() const {
    std::lock_guard lock(entries_mutex_);
    return entries_at_refreshes_;
  }

  // Start times of the CLI runs so far, in epoch milliseconds.
  std::vector<Ms> refreshes() const {
    std::vector<Ms> times;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      Ms at = 0;
      std::string first, second;
      if (fields >> at >> first >> second && first == "agents" && second == "--json") {
        times.push_back(at);
      }
    }
    return times;
  }

  // Waits until `count` refreshes have run to their end; false after a
  // generous timeout. To their end, not just started: on Windows a directory
  // that a refresh is still reading cannot be renamed.
  bool wait_for_refreshes(std::size_t count, std::chrono::seconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (entries_at_refreshes().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Lets any refresh that should not happen have its chance to show up.
  void stay_quiet(std::chrono::milliseconds how_long = 2500ms) const {
    std::this_thread::sleep_for(how_long);
  }

  void note_entries(const fs::path& dir) {
    std::vector<std::string> names;
    // Without exceptions: the directory may be taken away while it is read,
    // and an exception would end the watcher's thread, and the program.
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      names.push_back(utf8_of(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    std::lock_guard lock(entries_mutex_);
    entries_at_refreshes_.push_back(std::move(names));
  }

  vantrel::testing::TempDir temp_;
  vantrel::testing::ScopedEnv env_;
  fs::path root_, dir_, log_;
  mutable std::mutex entries_mutex_;
  std::vector<std::vector<std::string>> entries_at_refreshes_;
  WatcherStop stop_;
  std::thread watcher_;  // last: stopped before what its refreshes use goes away
};

// One change to the directory, made after the first refresh.
struct Change {
  std::string name;
  std::function<void(const fs::path& dir, const fs::path& outside)> before;  // may be empty
  std::function<void(const fs::path& dir, const fs::path& outside)> change;
  std::size_t refreshes;  // further refreshes it must cause
};
inline std::ostream& operator<<(std::ostream& out, const Change& c) { return out << c.name; }

class SingleChange : public WatcherFixture, public ::testing::WithParamInterface<Change> {};

// The presence directory taken away in some way while it is watched. The
// watcher says so once, makes the directory again as soon as its path is
// free, refreshes once, and from then on watches the new directory.
struct DirectoryLoss {
  std::string name;
  // Takes the directory away; may leave something else at its path.
  std::function<void(const fs::path& dir, const fs::path& root)> take_away = {};
  // Frees the path again, when take_away left something there.
  std::function<void(const fs::path& dir, const fs::path& root)> give_back = {};
  // What the refresh after the return finds in the directory.
  std::vector<std::string> entries_after = {};
  // Where the old directory lives on (under root), if it does: what happens
  // in it no longer concerns the watcher.
  std::string old_directory_now = {};
  // Deletes the watched directory: wine keeps a directory deleted by a
  // Windows program until the last handle on it closes, and tells no
  // watcher (Windows fails the watcher's pending read instead).
  bool deletes = false;
};
inline std::ostream& operator<<(std::ostream& out, const DirectoryLoss& c) {
  return out << c.name;
}

class LostDirectory : public WatcherFixture, public ::testing::WithParamInterface<DirectoryLoss> {};

}  // namespace vantrel::presence

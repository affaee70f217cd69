// The watcher on a real directory with real inotify. Each refresh runs an
// agents query against the fixture CLI, whose log records when every run
// started; counts and times come from that log.
#include "presence_watcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agents_query.h"
#include "presence_directory.h"

namespace vantrel::presence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ms = std::int64_t;

Ms epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// A private home with a CLI log; the environment points the engine at the
// fixture CLI and at that log.
class WatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "presence-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "presence";
    log_ = root_ / "cli.log";
    // Set before any thread starts; nothing changes them while one runs.
    setenv("VANTREL_CLI", FIXTURE_CLI, 1);
    setenv("FIXTURE_REPORT", TEST_FIXTURES "/green-three-agents.json", 1);
    setenv("FIXTURE_LOG", log_.c_str(), 1);
  }

  void TearDown() override {
    if (watcher_.joinable()) {
      watcher_.request_stop();
      watcher_.join();
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // What the tray's refresh does first: a local agents query.
  static void refresh() {
    const AgentsResult result = query_agents(Scope::local);
    EXPECT_TRUE(result.report.has_value()) << result.error.value_or("");
  }

  void start_watcher() {
    watcher_ = std::jthread([dir = dir_](std::stop_token stop) {
      run_presence_watcher(dir, refresh, stop);
    });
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

  // Waits until `count` refreshes have started; false after a generous timeout.
  bool wait_for_refreshes(std::size_t count, std::chrono::seconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (refreshes().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Lets any refresh that should not happen have its chance to show up.
  void stay_quiet(std::chrono::milliseconds how_long = 2500ms) const {
    std::this_thread::sleep_for(how_long);
  }

  fs::path root_, dir_, log_;
  std::jthread watcher_;
};

TEST_F(WatcherFixture, CreatesAMissingHomeAndRefreshesOnceWhenWatching) {
  const fs::path home = root_ / "not yet" / "home";
  setenv("VANTREL_HOME", home.c_str(), 1);
  const auto dir = presence_directory();
  unsetenv("VANTREL_HOME");
  ASSERT_EQ(dir, home / "presence");
  dir_ = *dir;

  start_watcher();
  ASSERT_TRUE(wait_for_refreshes(1));
  EXPECT_TRUE(fs::is_directory(home / "presence"));
  stay_quiet();
  EXPECT_EQ(refreshes().size(), 1u) << "nothing changed after the first refresh";
}

// One change to the directory, made after the first refresh.
struct Change {
  std::string name;
  std::function<void(const fs::path& dir, const fs::path& outside)> before;  // may be empty
  std::function<void(const fs::path& dir, const fs::path& outside)> change;
  std::size_t refreshes;  // further refreshes it must cause
};
std::ostream& operator<<(std::ostream& out, const Change& c) { return out << c.name; }

class SingleChange : public WatcherFixture, public ::testing::WithParamInterface<Change> {};

TEST_P(SingleChange, CausesOneRefreshAfterTheQuietPeriod) {
  const Change& c = GetParam();
  fs::create_directories(dir_);
  if (c.before) c.before(dir_, root_);
  start_watcher();
  ASSERT_TRUE(wait_for_refreshes(1));

  const Ms changed_at = epoch_ms();
  c.change(dir_, root_);
  if (c.refreshes > 0) {
    ASSERT_TRUE(wait_for_refreshes(2)) << "no refresh after the change";
    const Ms delay = refreshes()[1] - changed_at;
    EXPECT_GE(delay, 1400) << "refreshed before 1.5 s of quiet";
    EXPECT_LE(delay, 6000);
  }
  stay_quiet();
  EXPECT_EQ(refreshes().size(), 1 + c.refreshes);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SingleChange,
    ::testing::Values(
        Change{"create", {}, [](auto& d, auto&) { write_file(d / "session-1", "{}"); }, 1},
        Change{"rewrite", [](auto& d, auto&) { write_file(d / "s", "{}"); },
               [](auto& d, auto&) { write_file(d / "s", "{\"live\":true}"); }, 1},
        Change{"rename", [](auto& d, auto&) { write_file(d / "s", "{}"); },
               [](auto& d, auto&) { fs::rename(d / "s", d / "t"); }, 1},
        Change{"delete", [](auto& d, auto&) { write_file(d / "s", "{}"); },
               [](auto& d, auto&) { fs::remove(d / "s"); }, 1},
        Change{"move_in", [](auto&, auto& o) { write_file(o / "s", "{}"); },
               [](auto& d, auto& o) { fs::rename(o / "s", d / "s"); }, 1},
        Change{"move_out", [](auto& d, auto&) { write_file(d / "s", "{}"); },
               [](auto& d, auto& o) { fs::rename(d / "s", o / "s"); }, 1},
        Change{"attributes", [](auto& d, auto&) { write_file(d / "s", "{}"); },
               [](auto& d, auto&) { ASSERT_EQ(chmod((d / "s").c_str(), 0600), 0); }, 1},
        Change{"make_subdirectory", {}, [](auto& d, auto&) { fs::create_directory(d / "sub"); }, 1},
        // Only entries directly in the directory are watched.
        Change{"write_inside_subdirectory", [](auto& d, auto&) { fs::create_directory(d / "sub"); },
               [](auto& d, auto&) { write_file(d / "sub" / "s", "{}"); }, 0},
        // Reading is not a change.
        Change{"read", [](auto& d, auto&) { write_file(d / "s", "{}"); },
               [](auto& d, auto&) {
                 std::string text;
                 std::ifstream(d / "s") >> text;
               },
               0}),
    [](const auto& info) { return info.param.name; });

TEST_F(WatcherFixture, HundredFilesWithinASecondGiveOneRefresh) {
  start_watcher();
  ASSERT_TRUE(wait_for_refreshes(1));

  Ms last_write = 0;
  for (int i = 0; i < 100; ++i) {
    write_file(dir_ / ("session-" + std::to_string(i)), "{}");
    last_write = epoch_ms();
    std::this_thread::sleep_for(8ms);
  }
  ASSERT_TRUE(wait_for_refreshes(2));
  const Ms delay = refreshes()[1] - last_write;
  EXPECT_GE(delay, 1400);
  EXPECT_LE(delay, 4000);
  stay_quiet();
  EXPECT_EQ(refreshes().size(), 2u);
}

// About once a second, never pausing 1.5 s: a refresh at the first write
// 5 whole seconds into each burst. Each rewrite is seen three times (the
// truncation, the write, the close), so the write that ends a burst also
// opens the next one with its later events: refreshes at writes 6 and 12,
// and one after the last write. The 0.9 s period keeps every write well
// clear of the 5 s and 1.5 s edges.
TEST_F(WatcherFixture, FileRewrittenEverySecondRefreshesAboutEveryFiveSeconds) {
  start_watcher();
  ASSERT_TRUE(wait_for_refreshes(1));

  constexpr auto period = 900ms;
  const auto begin = std::chrono::steady_clock::now();
  std::vector<Ms> writes;
  for (int i = 0; i < 14; ++i) {  // bursts: writes 0..6 and 7..13
    std::this_thread::sleep_until(begin + i * period);
    write_file(dir_ / "heartbeat", std::to_string(i));
    writes.push_back(epoch_ms());
  }
  stay_quiet();
  const auto times = refreshes();
  ASSERT_EQ(times.size(), 4u);
  EXPECT_GE(times[1] - writes[0], 5000);
  EXPECT_LE(times[1] - writes[0], 6500);
  EXPECT_GE(times[2] - times[1], 5000) << "refreshed more often than every 5 s";
  EXPECT_LE(times[2] - times[1], 7500);
  EXPECT_GE(times[3] - writes.back(), 1400) << "the last burst ends after 1.5 s of quiet";
}

// A session that keeps its presence file open and appends a heartbeat about
// once a second never closes the file: the writes themselves must count.
// Counted while the file is still open, after coalescing: some refreshes
// (about one per 5 s), neither none nor one per write.
TEST_F(WatcherFixture, FileHeldOpenAndWrittenEverySecondRefreshesNowAndThen) {
  start_watcher();
  ASSERT_TRUE(wait_for_refreshes(1));

  std::ofstream heartbeat(dir_ / "session-open");
  constexpr int writes = 12;
  for (int i = 0; i < writes; ++i) {
    heartbeat << "beat " << i << "\n" << std::flush;
    std::this_thread::sleep_for(1s);
  }
  stay_quiet();
  const std::size_t while_open = refreshes().size() - 1;
  heartbeat.close();
  EXPECT_GE(while_open, 1u) << "writes to an open file were not seen";
  EXPECT_LE(while_open, std::size_t{writes / 2}) << "refreshed per write instead of per burst";
}

// The presence directory taken away in some way while it is watched. The
// watcher says so once, makes the directory again as soon as its path is
// free, refreshes once, and from then on watches the new directory.
struct DirectoryLoss {
  std::string name;
  // Takes the directory away; may leave something else at its path.
  std::function<void(const fs::path& dir, const fs::path& root)> take_away;
  // Frees the path again, when take_away left something there.
  std::function<void(const fs::path& dir, const fs::path& root)> give_back;
};
std::ostream& operator<<(std::ostream& out, const DirectoryLoss& c) { return out << c.name; }

// Swaps two paths in one step, so that the watcher never sees the path free.
void exchange(const fs::path& a, const fs::path& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0)
      << std::generic_category().message(errno);
}

class LostDirectory : public WatcherFixture, public ::testing::WithParamInterface<DirectoryLoss> {};

TEST_P(LostDirectory, IsSaidOnceMadeAgainAndWatchedAgain) {
  const DirectoryLoss& c = GetParam();
  fs::create_directories(dir_);
  write_file(dir_ / "session-1", "{}");
  ::testing::internal::CaptureStderr();
  start_watcher();
  ASSERT_TRUE(wait_for_refreshes(1));

  c.take_away(dir_, root_);
  if (c.give_back) {
    stay_quiet();
    EXPECT_FALSE(fs::is_directory(dir_)) << "the watcher replaced what was put at its path";
    c.give_back(dir_, root_);
  }
  ASSERT_TRUE(wait_for_refreshes(2)) << "no refresh when the watch came back";
  EXPECT_TRUE(fs::is_directory(dir_));
  stay_quiet();
  EXPECT_EQ(refreshes().size(), 2u) << "one refresh for the return";

  write_file(dir_ / "session-2", "{}");
  ASSERT_TRUE(wait_for_refreshes(3)) << "the new directory is not watched";

  watcher_.request_stop();
  watcher_.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tray: presence dir " + dir_.string() +
                     " was removed or moved; watching for it again\n"
                     "tray: watching " + dir_.string() + " again\n");
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostDirectory,
    ::testing::Values(
        DirectoryLoss{"deleted", [](auto& d, auto&) { fs::remove_all(d); }, {}},
        DirectoryLoss{"renamed_away", [](auto& d, auto& r) { fs::rename(d, r / "renamed"); }, {}},
        DirectoryLoss{"replaced_by_a_link",
                      [](auto& d, auto& r) {
                        fs::create_directories(r / "elsewhere");
                        fs::create_directory_symlink(r / "elsewhere", r / "link");
                        exchange(d, r / "link");
                      },
                      {}},
        DirectoryLoss{"replaced_by_a_file_and_back",
                      [](auto& d, auto& r) {
                        write_file(r / "a-file", "");
                        exchange(d, r / "a-file");
                      },
                      [](auto& d, auto&) { fs::remove(d); }}),
    [](const auto& info) { return info.param.name; });

// Captures the watcher's standard error while it runs to its end on this thread.
std::string run_until_it_gives_up(const fs::path& dir, int* refreshes) {
  ::testing::internal::CaptureStderr();
  run_presence_watcher(dir, [refreshes] { ++*refreshes; });
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(WatcherFixture, GivesUpWithoutRefreshWhenThePresencePathIsAFile) {
  write_file(root_ / "file", "");
  for (const fs::path& dir : {root_ / "file", root_ / "file" / "presence"}) {
    int refreshes = 0;
    const std::string err = run_until_it_gives_up(dir, &refreshes);
    const std::string expected = "tray: cannot create presence dir " + dir.string() + ": ";
    EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
    EXPECT_GT(err.size(), expected.size() + 1) << "no error text";
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(refreshes, 0);
  }
}

TEST_F(WatcherFixture, GivesUpWithoutRefreshWhenNoWatcherCanBeMade) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int refreshes = 0;
  ::testing::internal::CaptureStderr();
  // Lowest free descriptor as the limit: the notifier cannot get one.
  const int lowest_free = dup(0);
  close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  const bool limited = lowest_free >= 0 && setrlimit(RLIMIT_NOFILE, &tight) == 0;
  if (limited) run_presence_watcher(dir_, [&refreshes] { ++refreshes; });
  setrlimit(RLIMIT_NOFILE, &saved);
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(limited);
  EXPECT_EQ(err, "tray: presence watcher unavailable: " +
                     std::generic_category().message(EMFILE) + "\n");
  EXPECT_EQ(refreshes, 0);
}

std::string regex_quoted(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

TEST_F(WatcherFixture, GivesUpWithoutRefreshWhenTheDirectoryCannotBeWatched) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become a user who may not read the directory";
  // Others may enter the directory but not read it: it exists, so creating
  // it succeeds, but inotify refuses the watch.
  fs::create_directories(dir_);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_write);
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(2);
        int refreshes = 0;
        run_presence_watcher(dir_, [&refreshes] { ++refreshes; });
        std::_Exit(refreshes == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^tray: cannot watch " + regex_quoted(dir_.string()) + ": " +
          regex_quoted(std::generic_category().message(EACCES)) + "\n$");
}

}  // namespace
}  // namespace vantrel::presence

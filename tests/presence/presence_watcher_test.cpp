// The watcher's cases that hold on every platform; the ones that need Linux
// facilities are in linux_presence_watcher_test.cpp.
#include "watcher_fixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "presence_directory.h"

namespace vantrel::presence {
namespace {

TEST_F(WatcherFixture, CreatesAMissingHomeAndRefreshesOnceWhenWatching) {
  const fs::path home = root_ / "not yet" / "home";
  std::optional<fs::path> dir;
  {
    vantrel::testing::ScopedEnv home_env;
    home_env.set("VANTREL_HOME", utf8_of(home));
    dir = presence_directory();
  }
  ASSERT_EQ(dir, home / "presence");
  dir_ = *dir;

  start_watcher();
  ASSERT_TRUE(wait_for_refreshes(1));
  EXPECT_TRUE(fs::is_directory(home / "presence"));
  stay_quiet();
  EXPECT_EQ(refreshes().size(), 1u) << "nothing changed after the first refresh";
}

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
               // Read-only and back: the attribute every platform has.
               [](auto& d, auto&) {
                 fs::permissions(d / "s", fs::perms::owner_write, fs::perm_options::remove);
                 fs::permissions(d / "s", fs::perms::owner_write, fs::perm_options::add);
               },
               1},
        Change{"make_subdirectory", {}, [](auto& d, auto&) { fs::create_directory(d / "sub"); }, 1},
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

TEST_P(LostDirectory, IsSaidOnceMadeAgainAndWatchedAgain) {
  const DirectoryLoss& c = GetParam();
  if (c.deletes && vantrel::testing::running_under_wine()) {
    GTEST_SKIP() << "wine defers deleting a watched directory until the watch lets go of it";
  }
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
  if (!c.old_directory_now.empty()) write_file(root_ / c.old_directory_now / "stale", "{}");
  stay_quiet();
  EXPECT_EQ(refreshes().size(), 2u) << "one refresh for the return, none for the old directory";
  EXPECT_EQ(entries_at_refreshes().back(), c.entries_after);

  write_file(dir_ / "session-3", "{}");
  ASSERT_TRUE(wait_for_refreshes(3)) << "the new directory is not watched";

  stop_watcher();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tray: presence dir " + utf8_of(dir_) +
                     " was removed or moved; watching for it again\n"
                     "tray: watching " + utf8_of(dir_) + " again\n");
}

// Someone else making the directory anew may be quicker than the watcher or
// slower; either way the refresh finds what they put in it.
void make_anew(const fs::path& dir) {
  fs::create_directories(dir);
  write_file(dir / "session-2", "{}");
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostDirectory,
    ::testing::Values(
        DirectoryLoss{.name = "deleted",
                      .take_away = [](auto& d, auto&) { fs::remove_all(d); },
                      .deletes = true},
        DirectoryLoss{.name = "deleted_and_made_anew",
                      .take_away =
                          [](auto& d, auto&) {
                            fs::remove_all(d);
                            make_anew(d);
                          },
                      .entries_after = {"session-2"},
                      .deletes = true},
        DirectoryLoss{.name = "moved_away",
                      .take_away = [](auto& d, auto& r) { fs::rename(d, r / "moved"); },
                      .old_directory_now = "moved"},
        DirectoryLoss{.name = "moved_away_and_made_anew",
                      .take_away =
                          [](auto& d, auto& r) {
                            fs::rename(d, r / "moved");
                            make_anew(d);
                          },
                      .entries_after = {"session-2"},
                      .old_directory_now = "moved"}),
    [](const auto& info) { return info.param.name; });

// The owner's stop ends the watcher whatever it is doing when the request
// comes, round after round: the request racing the watcher's own start, its
// sleep, or a burst it is gathering (which still gets its refresh). A round
// that does not end is the fault: a stop that waits on a wake-up that was
// lost leaves the owner's join stuck for good.
TEST_F(WatcherFixture, StopEndsTheWatcherWhateverItIsDoing) {
  enum Moment { at_start, asleep, gathering_a_burst };
  for (int round = 0; round < 1000; ++round) {
    const Moment moment = static_cast<Moment>(round % 3);
    const fs::path dir = root_ / ("round-" + std::to_string(round));
    WatcherStop stop;
    std::atomic<int> refreshes{0};
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
      run_presence_watcher(dir, [&refreshes] { ++refreshes; }, stop);
      ended = true;
    });
    const auto refreshed = [&refreshes](int count) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (refreshes < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      return refreshes >= count;
    };
    const bool started = moment == at_start || refreshed(1);
    EXPECT_TRUE(started) << "round " << round << ": no first refresh";
    if (started && moment == gathering_a_burst) write_file(dir / "session", "{}");
    stop.request();

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!ended) {
      // Nothing can end the stuck thread: report and leave the program.
      ADD_FAILURE() << "round " << round << ": the watcher did not end after its stop";
      std::fflush(stdout);
      std::_Exit(1);
    }
    watcher.join();
    if (moment == gathering_a_burst) {
      // The write may or may not have reached the watcher before the stop.
      EXPECT_GE(refreshes, 1) << "round " << round;
      EXPECT_LE(refreshes, 2) << "round " << round;
    } else {
      EXPECT_EQ(refreshes, 1) << "round " << round;
    }
  }
}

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
    const std::string expected = "tray: cannot create presence dir " + utf8_of(dir) + ": ";
    EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
    EXPECT_GT(err.size(), expected.size() + 1) << "no error text";
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(refreshes, 0);
  }
}

}  // namespace
}  // namespace vantrel::presence

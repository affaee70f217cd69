// The watcher's cases that need Linux: the directory replaced in one step,
// descriptor limits, another user's rights, and inotify's events per rewrite.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string_view>

#include "watcher_fixture.h"

namespace vantrel::presence {
namespace {

// Only entries directly in the directory are watched. (Windows may report a
// change inside a sub-folder as a change of the sub-folder.)
INSTANTIATE_TEST_SUITE_P(
    Subdirectory, SingleChange,
    ::testing::Values(Change{"write_inside_subdirectory",
                             [](auto& d, auto&) { fs::create_directory(d / "sub"); },
                             [](auto& d, auto&) { write_file(d / "sub" / "s", "{}"); }, 0}),
    [](const auto& info) { return info.param.name; });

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

// Swaps two paths in one step, so that the watcher never sees the path free.
void exchange(const fs::path& a, const fs::path& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0)
      << std::generic_category().message(errno);
}

// Paths swapped in one step, so that the watcher never sees the path free.
INSTANTIATE_TEST_SUITE_P(
    Replacements, LostDirectory,
    ::testing::Values(
        DirectoryLoss{.name = "replaced_by_a_link",
                      .take_away =
                          [](auto& d, auto& r) {
                            fs::create_directories(r / "elsewhere");
                            fs::create_directory_symlink(r / "elsewhere", r / "link");
                            exchange(d, r / "link");
                          },
                      .old_directory_now = "link"},
        DirectoryLoss{.name = "replaced_by_a_file_and_back",
                      .take_away =
                          [](auto& d, auto& r) {
                            write_file(r / "a-file", "");
                            exchange(d, r / "a-file");
                          },
                      .give_back = [](auto& d, auto&) { fs::remove(d); },
                      .old_directory_now = "a-file"}),
    [](const auto& info) { return info.param.name; });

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

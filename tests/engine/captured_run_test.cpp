// Captured runs of real child processes: exit codes, output caps, the time
// limit, and the kill of everything the child left behind.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "captured_run.h"
#include "runner_test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::completed;
using testing::eventually;
using testing::process_ended;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

const std::string fixture = FIXTURE_CLI;
const std::string fixtures = TEST_FIXTURES;

RunOutcome shell(const std::string& script, const RunLimits& limits = {}) {
  return run_captured("/bin/sh", {"-c", script}, limits);
}

TEST(CapturedRun, ReportsExitCodesWithSignalsAs128PlusTheNumber) {
  struct Case {
    std::string script;
    std::int32_t exit_code;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 2", 2},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(completed(shell(c.script)).exit_code, c.exit_code);
  }
}

TEST(CapturedRun, CapturesBothStreamsAndPassesArgumentsWithoutAShell) {
  // Each argument arrives as it is: no splitting, globbing or expansion.
  const RunCompleted run = completed(run_captured(
      "/bin/sh", {"-c", "printf '%s|' \"$@\"; printf 'err' >&2", "sh", "a b", "*", "$HOME", ""}));
  EXPECT_EQ(run.stdout_bytes, "a b|*|$HOME||");
  EXPECT_EQ(run.stderr_bytes, "err");
  EXPECT_FALSE(run.stdout_truncated);
  EXPECT_FALSE(run.stderr_truncated);
}

TEST(CapturedRun, StandardInputIsTheNullDevice) {
  const RunCompleted run = completed(shell("wc -c; readlink /proc/self/fd/0"));
  EXPECT_EQ(run.stdout_bytes, "0\n/dev/null\n");
}

TEST(CapturedRun, MissingProgramIsALaunchFailure) {
  for (const char* program : {"/no/such/vantrel", "vantrel-surely-not-on-the-path"}) {
    SCOPED_TRACE(program);
    const RunOutcome outcome = run_captured(program, {"agents", "--json"});
    ASSERT_TRUE(std::holds_alternative<RunLaunchFailure>(outcome));
    EXPECT_EQ(std::get<RunLaunchFailure>(outcome).error, "No such file or directory");
  }
}

TEST(CapturedRun, OutputBeyondTheCapsIsDrainedAndMarkedTruncated) {
  // 9 MB on stdout and 300000 bytes on stderr: the child must not block on a
  // full pipe, so it completes with its own exit status.
  const RunCompleted run = completed(
      shell("head -c 9000000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 7"));
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_TRUE(run.stdout_truncated);
  EXPECT_EQ(run.stdout_bytes, std::string(cli_stdout_cap, 'o'));
  EXPECT_TRUE(run.stderr_truncated);
  EXPECT_EQ(run.stderr_bytes, std::string(cli_stderr_cap, 'e'));
}

TEST(CapturedRun, OutputExactlyAtTheCapIsNotTruncated) {
  RunLimits limits;
  limits.stdout_cap = 10000;
  limits.stderr_cap = 10000;
  const RunCompleted run = completed(
      shell("head -c 10000 /dev/zero | tr '\\0' o; head -c 10001 /dev/zero | tr '\\0' e >&2", limits));
  EXPECT_FALSE(run.stdout_truncated);
  EXPECT_EQ(run.stdout_bytes.size(), 10000u);
  EXPECT_TRUE(run.stderr_truncated);
  EXPECT_EQ(run.stderr_bytes.size(), 10000u);
}

TEST(CapturedRun, TimeLimitCountsWholeSeconds) {
  // A run past 1 s but under 2 s counts one whole second, which is not more
  // than the 2 s limit minus one: it completes.
  RunLimits limits;
  limits.time_limit = std::chrono::seconds(2);
  const RunCompleted run = completed(shell("sleep 1.1; echo done", limits));
  EXPECT_EQ(run.stdout_bytes, "done\n");
}

TEST(CapturedRun, BackgroundChildIsKilledAndEarlierOutputKept) {
  // The leftover child keeps the output pipes open; only the kill of the
  // group ends the streams, so a complete capture shows it happened.
  TempDir tmp;
  ScopedEnv env;
  env.set("FIXTURE_REPORT", fixtures + "/grey-empty.json");
  env.set("FIXTURE_SPAWN_CHILD", "60");
  env.set("FIXTURE_CHILD_PIDFILE", (tmp / "child.pid").string());

  const RunCompleted run = completed(run_captured(fixture, {"agents", "--json"}));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.stdout_truncated);
  EXPECT_EQ(run.stdout_bytes, read_file(fixtures + "/grey-empty.json"));

  const pid_t child = std::stoi(read_file(tmp / "child.pid"));
  EXPECT_TRUE(eventually([&] { return process_ended(child); })) << "background child " << child;
}

// Descendants that leave the CLI's process group in one way or another,
// each holding the output pipes. Each script writes the escaped pid to the
// file named by $1. When the run returns, they are gone, and the capture is
// complete: the run did not wait out the hand-over for their pipe ends.
TEST(CapturedRun, DescendantsThatLeftTheGroupEndWithTheRun) {
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"new session", "setsid sleep 60 & echo $! > \"$1\"; echo done"},
      {"new session, parent gone",
       "setsid sh -c 'sleep 60 & echo $! > \"$1\"' sh \"$1\" & wait $!; echo done"},
      {"own process group", "bash -c 'set -m; sleep 60 & echo $! > \"$1\"' bash \"$1\"; echo done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path pid_file = tmp / "escaped.pid";
    const RunCompleted run = completed(run_captured("/bin/sh", {"-c", c.script, "sh", pid_file.string()}));
    EXPECT_EQ(run.stdout_bytes, "done\n");
    EXPECT_FALSE(run.stdout_truncated);
    EXPECT_FALSE(run.stderr_truncated);
    const pid_t escaped = std::stoi(read_file(pid_file));
    EXPECT_TRUE(process_ended(escaped)) << "descendant " << escaped << " outlived the run";
  }
}

TEST(CapturedRun, DescendantsThatLeftTheGroupEndWhenTheRunTimesOut) {
  TempDir tmp;
  const fs::path pid_file = tmp / "escaped.pid";
  RunLimits limits;
  limits.time_limit = std::chrono::seconds(1);
  const RunOutcome outcome = run_captured(
      "/bin/sh", {"-c", "setsid sleep 60 & echo $! > \"$1\"; sleep 60", "sh", pid_file.string()}, limits);
  EXPECT_TRUE(std::holds_alternative<RunTimedOut>(outcome));
  const pid_t escaped = std::stoi(read_file(pid_file));
  EXPECT_TRUE(process_ended(escaped)) << "descendant " << escaped << " outlived the run";
}

// The CLI's parent on Linux is the run's keeper, which the CLI can reach
// like any process of its user. Whatever it does to it, the run keeps its
// time limit and nothing the CLI started outlives the run: here the CLI
// leaves a sleeping child in its group, signals its keeper, then sleeps.
// A child that first starts a session of its own would be out of reach of
// the group kill once the keeper is gone.
TEST(CapturedRun, ACliThatStopsOrKillsItsKeeperCannotOutliveTheRun) {
  struct Case {
    const char* signal;
    bool child_leaves_session;
    bool times_out;  // else it fails as a run whose exit cannot be read
  };
  const Case cases[] = {
      {"STOP", false, true},
      {"KILL", false, false},
      {"STOP", true, true},
      {"KILL", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + (c.child_leaves_session ? ", child in a new session" : ""));
    TempDir tmp;
    ScopedEnv env;
    env.set("FIXTURE_REPORT", fixtures + "/grey-empty.json");
    env.set("FIXTURE_SPAWN_CHILD", "600");
    env.set("FIXTURE_CHILD_PIDFILE", (tmp / "child.pid").string());
    env.set("FIXTURE_PIDFILE", (tmp / "cli.pid").string());
    env.set("FIXTURE_SIGNAL_PARENT", c.signal);
    if (c.child_leaves_session) env.set("FIXTURE_SPAWN_NEW_SESSION", "1");
    env.set("FIXTURE_SLEEP", "600");
    RunLimits limits;
    limits.time_limit = std::chrono::seconds(1);

    // On a thread, so that a run that never returns fails the test instead
    // of hanging it.
    std::optional<RunOutcome> outcome;
    std::atomic<bool> returned{false};
    std::thread run([&] {
      outcome = run_captured(fixture, {"agents", "--json"}, limits);
      returned = true;
    });
    const bool in_time = eventually([&] { return returned.load(); }, std::chrono::seconds(60));
    if (!in_time) {
      run.detach();
      FAIL() << "the run did not return";
    }
    run.join();

    ASSERT_TRUE(outcome.has_value());
    if (c.times_out) {
      EXPECT_TRUE(std::holds_alternative<RunTimedOut>(*outcome)) << "outcome " << outcome->index();
    } else {
      EXPECT_TRUE(std::holds_alternative<RunLaunchFailure>(*outcome)) << "outcome " << outcome->index();
    }
    std::istringstream ids(read_file(tmp / "cli.pid"));
    pid_t cli = 0, keeper = 0;
    ids >> cli >> keeper;
    const pid_t child = std::stoi(read_file(tmp / "child.pid"));
    // Killed, if not yet gone: a kill takes effect soon after it is sent.
    EXPECT_TRUE(eventually([&] { return process_ended(cli); })) << "the CLI " << cli;
    EXPECT_TRUE(eventually([&] { return process_ended(child); })) << "its child " << child;
    EXPECT_TRUE(process_ended(keeper)) << "the keeper " << keeper;
  }
}

std::size_t entries_in(const fs::path& dir) {
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

TEST(CapturedRun, RunsWhoseDescendantsHoldThePipesLeaveNoThreadOrDescriptor) {
  // Counted when each run has returned: its readers have ended and its
  // pipes are closed, though a descendant that left the group held them.
  // The baseline follows one run, so that what a runtime starts once on
  // the first thread (the thread sanitizer's own thread) is part of it.
  completed(shell("echo warm-up"));
  const std::size_t threads_before = entries_in("/proc/self/task");
  const std::size_t fds_before = entries_in("/proc/self/fd");
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const RunCompleted run = completed(shell("setsid sleep 60 & echo done"));
    EXPECT_EQ(run.stdout_bytes, "done\n");
    EXPECT_EQ(entries_in("/proc/self/task"), threads_before);
    EXPECT_EQ(entries_in("/proc/self/fd"), fds_before);
  }
}

TEST(CapturedRun, EndingEveryRunningCliLeavesNoProcessOfTheRun) {
  // What the tray does at quit while a refresh waits for a 20-second CLI:
  // one that left a descendant outside its group, and one that also
  // stopped its keeper, which then cannot end the run itself.
  struct Case {
    const char* what;
    std::string script;
    bool keeper_answers;
  };
  const std::string escape = "setsid sleep 60 & echo $$ $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; sleep 20";
  const Case cases[] = {
      {"keeper answers", escape, true},
      {"keeper stopped", "kill -STOP $PPID; " + escape, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path pids = tmp / "pids";
    std::optional<RunOutcome> outcome;
    std::thread run([&] { outcome = run_captured("/bin/sh", {"-c", c.script, "sh", pids.string()}); });
    ASSERT_TRUE(eventually([&] { return fs::exists(pids); }));

    end_every_running_cli(std::chrono::seconds(20));
    std::istringstream both(read_file(pids));
    pid_t cli = 0, escaped = 0;
    both >> cli >> escaped;
    EXPECT_TRUE(process_ended(cli)) << "the CLI " << cli;
    EXPECT_TRUE(process_ended(escaped)) << "its descendant " << escaped;

    run.join();
    ASSERT_TRUE(outcome.has_value());
    // A run whose keeper had to be killed cannot tell how its CLI ended.
    if (c.keeper_answers) {
      EXPECT_EQ(completed(*outcome).exit_code, 128 + SIGKILL);
    }
  }
}

TEST(CapturedRun, ConcurrentRunsDoNotLeakPipesIntoEachOthersChildren) {
  // A pipe end inherited by another run's child would keep that run's
  // stream open until the other child ended. Each child lists the
  // descriptors it holds; started while other runs have their pipes open,
  // it must hold no more than a child started alone.
  const std::string list_fds = "cd /proc/$$/fd && echo *";
  const std::string alone = completed(shell(list_fds)).stdout_bytes;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 25; ++j) {
        const RunOutcome outcome = shell(list_fds);
        const auto* run = std::get_if<RunCompleted>(&outcome);
        if (!run || run->stdout_bytes != alone) ++bad;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0) << "children with more descriptors than " << alone;
}

}  // namespace
}  // namespace vantrel

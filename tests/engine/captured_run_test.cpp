// Captured runs of real child processes: exit codes, output caps, the time
// limit, and the kill of everything the child left behind.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>

#include "captured_run.h"
#include "runner_test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

const std::string fixture = FIXTURE_CLI;
const std::string fixtures = TEST_FIXTURES;

RunCompleted completed(const RunOutcome& outcome) {
  if (auto* run = std::get_if<RunCompleted>(&outcome)) return *run;
  ADD_FAILURE() << "run did not complete (index " << outcome.index() << ")";
  return {};
}

RunOutcome shell(const std::string& script, const RunLimits& limits = {}) {
  return run_captured("/bin/sh", {"-c", script}, limits);
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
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

TEST(CapturedRun, TimeLimitKillsTheWholeGroup) {
  TempDir tmp;
  ScopedEnv env;
  env.set("FIXTURE_SLEEP", "40");
  env.set("FIXTURE_SPAWN_CHILD", "40");
  env.set("FIXTURE_CHILD_PIDFILE", (tmp / "child.pid").string());
  RunLimits limits;
  limits.time_limit = std::chrono::seconds(1);

  const auto start = std::chrono::steady_clock::now();
  const RunOutcome outcome = run_captured(fixture, {"agents", "--json"}, limits);
  EXPECT_TRUE(std::holds_alternative<RunTimedOut>(outcome));
  // Well before the child's own 40 s: the run stopped it (a loose bound).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  const pid_t child = std::stoi(read_file(tmp / "child.pid"));
  EXPECT_TRUE(eventually([&] { return process_ended(child); })) << "background child " << child;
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

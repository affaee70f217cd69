// Captured runs of the fixture CLI on every platform: exit codes, the output
// caps, and the time limit that ends the child and what it started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "captured_run.h"
#include "path_text.h"
#include "runner_test_support.h"

namespace vantrel {
namespace {

using testing::completed;
using testing::eventually;
using testing::process_ended;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

const std::string fixture = FIXTURE_CLI;
const std::string fixtures = TEST_FIXTURES;

TEST(FixtureRun, ReportsTheExitCode) {
  for (const char* code : {"0", "2", "255"}) {
    SCOPED_TRACE(code);
    ScopedEnv env;
    env.set("FIXTURE_REPORT", fixtures + "/grey-empty.json");
    env.set("FIXTURE_EXIT", code);
    EXPECT_EQ(completed(run_captured(fixture, {"agents", "--json"})).exit_code, std::stoi(code));
  }
}

TEST(FixtureRun, OutputBeyondTheCapsIsDrainedAndMarkedTruncated) {
  // 9 MB on stdout: the child must not block on a full pipe, so it completes
  // with its own exit status.
  ScopedEnv env;
  env.set("FIXTURE_STDOUT_BYTES", "9000000");
  env.set("FIXTURE_STDERR", "0123456789abcdef!");
  env.set("FIXTURE_EXIT", "7");
  RunLimits limits;
  limits.stderr_cap = 16;
  const RunCompleted run = completed(run_captured(fixture, {"agents", "--json"}, limits));
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_TRUE(run.stdout_truncated);
  EXPECT_EQ(run.stdout_bytes, std::string(cli_stdout_cap, 'x'));
  EXPECT_TRUE(run.stderr_truncated);
  EXPECT_EQ(run.stderr_bytes, "0123456789abcdef");
}

TEST(CapturedRun, TimeLimitKillsTheWholeGroup) {
  TempDir tmp;
  ScopedEnv env;
  // Both would sleep far longer than any run here: a timed-out outcome can
  // only come from the limit.
  env.set("FIXTURE_SLEEP", "600");
  env.set("FIXTURE_SPAWN_CHILD", "600");
  env.set("FIXTURE_CHILD_PIDFILE", utf8_of(tmp / "child.pid"));

  // The limit has to leave the fixture time to start its child first; on a
  // machine too busy for that, the next try gives it more.
  for (int seconds = 2; seconds <= 32; seconds *= 2) {
    SCOPED_TRACE(seconds);
    RunLimits limits;
    limits.time_limit = std::chrono::seconds(seconds);
    const RunOutcome outcome = run_captured(fixture, {"agents", "--json"}, limits);
    EXPECT_TRUE(std::holds_alternative<RunTimedOut>(outcome));
    const std::string pid = read_file(tmp / "child.pid");
    if (pid.empty() || pid.back() != '\n') continue;  // ended before the line was whole
    const std::int64_t child = std::stoll(pid);
    EXPECT_TRUE(eventually([&] { return process_ended(child); })) << "background child " << child;
    return;
  }
  ADD_FAILURE() << "the fixture never got as far as starting its child";
}

}  // namespace
}  // namespace vantrel

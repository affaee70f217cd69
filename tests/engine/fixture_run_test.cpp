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
  env.set("FIXTURE_SLEEP", "40");
  env.set("FIXTURE_SPAWN_CHILD", "40");
  env.set("FIXTURE_CHILD_PIDFILE", utf8_of(tmp / "child.pid"));
  RunLimits limits;
  limits.time_limit = std::chrono::seconds(2);

  const auto start = std::chrono::steady_clock::now();
  const RunOutcome outcome = run_captured(fixture, {"agents", "--json"}, limits);
  EXPECT_TRUE(std::holds_alternative<RunTimedOut>(outcome));
  // Well before the child's own 40 s: the run stopped it (a loose bound).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  const std::int64_t child = std::stoll(read_file(tmp / "child.pid"));
  EXPECT_TRUE(eventually([&] { return process_ended(child); })) << "background child " << child;
}

}  // namespace
}  // namespace vantrel

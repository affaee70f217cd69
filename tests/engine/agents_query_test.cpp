// The agents query and the plain run end to end against the fixture CLI, and
// the coalescing of overlapping queries.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <sstream>
#include <system_error>

#include "agents_query.h"
#include "roster.h"
#include "runner_test_support.h"
#include "single_flight.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::log_lines;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string fixture = FIXTURE_CLI;
const std::string fixtures = TEST_FIXTURES;

std::string compact(const AgentsResult& r) {
  return write_agents_result(r, JsonLayout::compact).text.value_or("unwritable");
}

class AgentsQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("VANTREL_CLI", fixture);
    env.set("FIXTURE_LOG", log().string());
    env.set("FIXTURE_REPORT", fixtures + "/green-three-agents.json");
    env.set("FIXTURE_FEDERATED_REPORT", fixtures + "/federated-with-peers.json");
  }
  fs::path log() const { return tmp / "cli.log"; }
  fs::path release() const { return tmp / "release"; }
  std::size_t runs() const { return log_lines(log()).size(); }

  ScopedEnv env;
  TempDir tmp;
};

TEST_F(AgentsQueryTest, LocalQueryRunsTheCliAndParsesItsReport) {
  const AgentsResult r = query_agents(Scope::local);
  EXPECT_EQ(r.health, Health::green);
  ASSERT_TRUE(r.report) << r.error.value_or("");
  EXPECT_EQ(r.report->agents.size(), 3u);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.command, fixture + " agents --json");
  EXPECT_EQ(r.cli_path, fixture);
  EXPECT_EQ(r.cli_resolved_via, "VANTREL_CLI environment override");
  ASSERT_EQ(log_lines(log()).size(), 1u);
  EXPECT_EQ(log_lines(log())[0].substr(log_lines(log())[0].find(' ')), " agents --json");
}

TEST_F(AgentsQueryTest, OverlappingQueriesOfAScopeShareOneRun) {
  env.set("FIXTURE_WAIT_FILE", release().string());
  auto leader = std::async(std::launch::async, [] { return query_agents(Scope::local); });
  ASSERT_TRUE(eventually([&] { return runs() == 1; }));

  std::vector<std::future<AgentsResult>> followers;
  for (int i = 0; i < 3; ++i) {
    followers.push_back(std::async(std::launch::async, [] { return query_agents(Scope::local); }));
  }
  ASSERT_TRUE(eventually([] { return agents_flights().followers(Scope::local) == 3; }));
  write_file(release(), "");

  const AgentsResult led = leader.get();
  ASSERT_TRUE(led.report);
  for (auto& follower : followers) EXPECT_EQ(compact(follower.get()), compact(led));
  EXPECT_EQ(runs(), 1u);

  // The flight is over: the next query runs the CLI again.
  query_agents(Scope::local);
  EXPECT_EQ(runs(), 2u);
}

TEST_F(AgentsQueryTest, ScopesRunSideBySide) {
  env.set("FIXTURE_WAIT_FILE", release().string());
  auto local = std::async(std::launch::async, [] { return query_agents(Scope::local); });
  auto federated = std::async(std::launch::async, [] { return query_agents(Scope::federated); });
  // Both CLI processes run at once: each scope has its own flight.
  ASSERT_TRUE(eventually([&] { return runs() == 2; }));
  write_file(release(), "");

  const AgentsResult l = local.get();
  const AgentsResult f = federated.get();
  EXPECT_EQ(f.command, fixture + " agents --json --federated");
  ASSERT_TRUE(l.report);
  ASSERT_TRUE(f.report);
  EXPECT_EQ(l.report->sources.size(), 1u);
  EXPECT_EQ(f.report->sources.size(), 3u);
  EXPECT_EQ(f.report->agents[1].source_kind, "peer");
}

TEST_F(AgentsQueryTest, MissingCliGivesTheNotInstalledMessageWithEveryLocation) {
  if (fs::path::preferred_separator == '\\') {
    GTEST_SKIP() << "Linux install places; the Windows ones have their own cases";
  }
  env.unset("VANTREL_CLI");
  env.unset("VANTREL_HOME");
  env.set("HOME", (tmp / "home").string());
  env.set("PYENV_ROOT", (tmp / "pyenv").string());
  env.set("PATH", (tmp / "empty-path").string());

  const AgentsResult r = query_agents(Scope::federated);
  EXPECT_EQ(r.health, Health::red);
  EXPECT_FALSE(r.report);
  EXPECT_EQ(r.command, "vantrel agents --json --federated");
  EXPECT_EQ(r.cli_path, "vantrel");
  EXPECT_EQ(r.cli_resolved_via, "PATH lookup");
  const std::string home = (tmp / "home").string();
  EXPECT_EQ(r.error,
            "Vantrel isn't installed on this computer yet, or the tray can't find it.\n"
            "Get it at https://vantrel.dev/download, then press refresh.\n\n"
            "Technical details: could not launch vantrel (No such file or directory). "
            "Resolved via: PATH lookup.\n"
            "Locations tried:\n"
            "  - VANTREL_CLI environment override (not set)\n"
            "  - " + home + "/.vantrel/tray.json (not present)\n"
            "  - " + home + "/.local/bin/vantrel (not present)\n"
            "To point the tray at an engine yourself: set VANTREL_CLI, or cli_path in "
            "~/.vantrel/tray.json.");
}

TEST_F(AgentsQueryTest, FailedRunsKeepTheCommandLine) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string error;
  };
  const Case cases[] = {
      {{{"FIXTURE_EXIT", "2"}, {"FIXTURE_STDERR", " \n"}},
       "Vantrel CLI exited with status 2.\n(no stderr output)"},
      {{{"FIXTURE_STDOUT_BYTES", "9000000"}},
       "Vantrel CLI produced more than 8388608 bytes of output; the capture was truncated and "
       "cannot be parsed."},
  };
  for (const Case& c : cases) {
    ScopedEnv vars;
    for (const auto& [name, value] : c.vars) vars.set(name, value);
    const AgentsResult r = query_agents(Scope::local);
    EXPECT_EQ(r.health, Health::red);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.command, fixture + " agents --json");
  }
}

TEST_F(AgentsQueryTest, PlainRunReturnsOutputOrTheCliOwnExplanation) {
  env.set("FIXTURE_ROSTER", (tmp / "roster.json").string());
  write_file(tmp / "roster.json", read_file(fixtures + "/roster.json"));

  const CliOutput listed = run_cli({"agents", "list", "--json"});
  EXPECT_EQ(listed.output, read_file(fixtures + "/roster.json"));

  // The fixture refuses an unknown id on stdout only.
  const CliOutput refused = run_cli({"agents", "enable", "no-such-agent"});
  EXPECT_FALSE(refused.output);
  EXPECT_EQ(refused.error,
            "Vantrel CLI exited with status 3.\nerror: no agent with id 'no-such-agent' in the roster");
  EXPECT_EQ(runs(), 2u);
}

// The virtual memory of this process in bytes, from /proc/self/status.
std::uint64_t virtual_memory_size() {
  std::istringstream status(read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Exits 0 when the roster read fails by throwing, as a task does.
[[noreturn]] void read_roster_without_room_for_a_thread() {
  rlimit tight{};
  tight.rlim_cur = virtual_memory_size() + 1024 * 1024;
  tight.rlim_max = RLIM_INFINITY;
  if (tight.rlim_cur <= 1024 * 1024 || ::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(3);
  try {
    const RosterResult result = read_roster();
    std::fprintf(stderr, "answered: %s\n", result.error.value_or("a roster").c_str());
    std::_Exit(1);
  } catch (const std::system_error&) {
    std::_Exit(0);
  }
}

TEST_F(AgentsQueryTest, PlainRunWhoseReaderCannotStartFailsTheRosterTask) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need the address space this test takes away";
#endif
  // With no address space left for another thread's stack, starting a
  // reader fails for real. That must fail the roster task (whose caller
  // answers "roster read task failed: ..."), not come back as a CLI error.
  env.set("FIXTURE_ROSTER", (tmp / "roster.json").string());
  write_file(tmp / "roster.json", read_file(fixtures + "/roster.json"));
  // In a fresh process: one that ran threads before keeps their stacks for
  // reuse, and a reader would start on one of those.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_roster_without_room_for_a_thread(), ::testing::ExitedWithCode(0), "");
}

TEST(SingleFlight, ThrowingLeaderReleasesItsFollowersWithAPanicResult) {
  SingleFlight flights;
  std::atomic<bool> leading{false};
  auto leader = std::async(std::launch::async, [&] {
    return flights.run(Scope::federated, [&]() -> AgentsResult {
      leading = true;
      // Throw only once the followers are waiting on this flight.
      if (!eventually([&] { return flights.followers(Scope::federated) == 2; })) return {};
      throw std::runtime_error("reader thread could not start");
    });
  });
  ASSERT_TRUE(eventually([&] { return leading.load(); }));
  std::vector<std::future<AgentsResult>> followers;
  for (int i = 0; i < 2; ++i) {
    followers.push_back(std::async(std::launch::async, [&] {
      return flights.run(Scope::federated, [] {
        ADD_FAILURE() << "a follower ran the work";
        return AgentsResult{};
      });
    }));
  }

  const AgentsResult led = leader.get();
  EXPECT_EQ(led.error, "Vantrel federated read task failed: reader thread could not start");
  for (auto& follower : followers) {
    const AgentsResult r = follower.get();
    EXPECT_EQ(r.health, Health::red);
    EXPECT_FALSE(r.report);
    EXPECT_EQ(r.error, "Vantrel single-flight read task failed: leader panicked");
    EXPECT_EQ(r.command, "");
    EXPECT_EQ(r.cli_path, "");
    EXPECT_EQ(r.cli_resolved_via, "");
  }

  // The slot is free again, and the other scope was never involved.
  EXPECT_EQ(flights.followers(Scope::federated), 0u);
  AgentsResult fresh;
  fresh.health = Health::green;
  fresh.command = "next";
  EXPECT_EQ(flights.run(Scope::federated, [&] { return fresh; }).command, "next");
}

}  // namespace
}  // namespace vantrel

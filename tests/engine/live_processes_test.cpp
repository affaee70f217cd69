// The live-process overlay: which running programs count for which agents.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "live_processes.h"

// Checks how running programs change the live_process_count of the agents in a report. The table
// passes made-up process entries to overlay_live_processes, which makes each count exact. The
// fixture below instead starts real processes, looks for them with list_processes and calls the
// overload that takes only the report, so its counts have to allow for whatever else is running.
// POSIX leaves the declaration of environ to the program, and posix_spawn needs it to pass the
// environment on.
extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;

ProcessEntry running(const char* path, const char* name = "") { return ProcessEntry{fs::path(path), name}; }
// An entry without an executable path, which must not count even when its name would match.
ProcessEntry unreadable(const char* name) { return ProcessEntry{std::nullopt, name}; }

// An omitted count stays unset, which the table keeps apart from 0: an unset count must remain
// unset if no program matches.
Agent agent(const char* id, std::optional<std::uint64_t> count = {}, std::optional<std::string> source_kind = {}) {
  Agent a;
  a.id = id;
  a.live_process_count = count;
  a.source_kind = std::move(source_kind);
  return a;
}

using Counts = std::vector<std::optional<std::uint64_t>>;

TEST(LiveProcessOverlay, Table) {
  // A match replaces the sent count and does not add to it: two codex programs turn 9 into 2. Only
  // one .exe is dropped, so claude.exe.exe becomes claude.exe and matches nothing. The source kind
  // is compared exactly, so "Peer" is treated as this machine while "peer" keeps its 5.
  const struct {
    const char* name;
    std::vector<ProcessEntry> processes;
    std::vector<Agent> agents;
    Counts counts;  // live_process_count of each agent afterwards
  } rows[] = {
      {"windows-style name", {running("C:/Program Files/Claude/Claude.EXE")}, {agent("claude-code")}, {1}},
      {"path name lower-cased, .exe dropped",
       {running("/usr/bin/codex"), running("/opt/codex.exe"), running("/home/u/.local/bin/CLAUDE")},
       {agent("codex", 9), agent("claude-code", 0)},
       {2, 1}},
      {"the program must be named claude",
       {running("/usr/bin/codex"), running("/usr/bin/codex"), running("/usr/bin/claude-code")},
       {agent("codex"), agent("claude-code", 4)},
       {2, 4}},
      {"peers keep their counts, anything else is this machine",
       {running("/usr/bin/claude")},
       {agent("claude-code", 5, "peer"), agent("claude-code", {}, "local"), agent("claude-code", {}, "Peer")},
       {5, 1, 1}},
      {"nothing running leaves the report as sent",
       {running("/usr/bin/bash"), running("/usr/bin/claudex"), running("/usr/bin/claude.exe.exe")},
       {agent("claude-code", 3), agent("codex")},
       {3, std::nullopt}},
      {"agents without a running program keep their value",
       {running("/usr/bin/claude")},
       {agent("codex", 3), agent("cursor")},
       {3, std::nullopt}},
      {"ids compare exactly", {running("/usr/bin/claude")}, {agent("Claude-Code")}, {std::nullopt}},
      {"unreadable processes are skipped, even by name", {unreadable("claude")}, {agent("claude-code")}, {std::nullopt}},
      {"no final component: the process name counts", {running("/usr/bin/", "codex")}, {agent("codex")}, {1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AgentsReport report;
    report.agents = row.agents;
    overlay_live_processes(report, row.processes);
    Counts counts;
    // Collected in report order, so one comparison also shows which agent got a wrong count.
    for (const Agent& a : report.agents) counts.push_back(a.live_process_count);
    EXPECT_EQ(counts, row.counts);
  }
}

// Real processes, found through this machine's process list.
class RunningPrograms : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("vantrel-live-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The copies would sleep for 60 seconds, so they are killed first, and waitpid then returns
    // promptly and leaves no zombie behind.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts a copy of sleep named `name` (a copy, not a link: the process list
  // shows the resolved executable).
  fs::path start_copy_named(const char* name) {
    const fs::path program = dir_ / name;
    fs::copy_file("/bin/sleep", program);
    char arg0[] = "sleep";
    char arg1[] = "60";
    // The first argument is "sleep" for every copy, so a match can come only from the file that
    // was started, not from the command line.
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Recorded at once, so TearDown ends the child even if an ASSERT stops the test.
    children_.push_back(pid);
    return program;
  }

  bool listed(const fs::path& program) {
    const auto processes = list_processes();
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessEntry& p) { return p.executable == program; });
  }

  fs::path dir_;
  std::vector<pid_t> children_;
};

TEST_F(RunningPrograms, CountForTheirAgent) {
  const fs::path upper = start_copy_named("Claude.EXE");
  const fs::path lower = start_copy_named("claude");
  ASSERT_TRUE(listed(upper));
  ASSERT_TRUE(listed(lower));

  // A program replaced on disk while it runs still counts under its name.
  fs::remove(lower);
  // Linux marks the executable link of such a process with " (deleted)", so the path equals the
  // original only if that mark is not carried over.
  EXPECT_TRUE(listed(lower));

  AgentsReport report;
  // The second agent is the control: its peer count of 7 must survive although matching programs
  // are running here.
  report.agents = {agent("claude-code"), agent("claude-code", 7, "peer")};
  overlay_live_processes(report);
  // Other claude programs may run on this machine; ours are at least two.
  ASSERT_TRUE(report.agents[0].live_process_count);
  // Claude.EXE and claude both reduce to the same name, which accounts for the two.
  EXPECT_GE(*report.agents[0].live_process_count, 2u);
  EXPECT_EQ(report.agents[1].live_process_count, 7u);
}

}  // namespace
}  // namespace vantrel

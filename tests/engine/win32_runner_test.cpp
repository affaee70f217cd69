// The Windows side of the runner and the CLI location, with real processes:
// exit codes as signed 32 bits, the job object holding every descendant,
// inheritance limited to the child's own three handles, the command line as
// the C runtime parses it, the process list, and the install places.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>

#include "captured_run.h"
#include "child_process.h"
#include "cli_location.h"
#include "live_processes.h"
#include "path_text.h"
#include "runner_test_support.h"
#include "win32_text.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::completed;
using testing::eventually;
using testing::process_ended;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string fixture = FIXTURE_CLI;
const std::string fixtures = TEST_FIXTURES;

TEST(Win32Runner, ExitCodesAreTheProcessExitCodeAsSigned32Bits) {
  struct Case {
    const char* exit;
    std::int32_t exit_code;
  };
  // 259 is STILL_ACTIVE, a real exit code too; 0xC0000005 an access violation.
  const Case cases[] = {{"3", 3}, {"259", 259}, {"0xC0000005", -1073741819}, {"0xFFFFFFFF", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit);
    ScopedEnv env;
    env.set("FIXTURE_REPORT", fixtures + "/grey-empty.json");
    env.set("FIXTURE_EXIT", c.exit);
    EXPECT_EQ(completed(run_captured(fixture, {"agents", "--json"})).exit_code, c.exit_code);
  }
}

TEST(Win32Runner, ArgumentsArriveAsTheyWereGiven) {
  const std::vector<std::string> args = {
      "a b", "*", "say \"hi\"", "", "trailing\\", "two\\\\", "back\\\"slash", "tab\there",
      "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"};
  ScopedEnv env;
  env.set("FIXTURE_PRINT_ARGS", "1");
  std::string expected;
  for (const std::string& arg : args) expected += arg + std::string(1, '\0');
  EXPECT_EQ(completed(run_captured(fixture, args)).stdout_bytes, expected);
}

// The fixture CLI writes its grandchild's process id and then a newline.
bool pid_written(const fs::path& pidfile) {
  return read_file(pidfile).find('\n') != std::string::npos;
}

// Two ways a run's job ends: the job closes because the process that ran the
// CLI died (the job kills whatever is left when its last handle closes), or
// the runner terminates it when the run is over.
TEST(Win32Runner, LeftoverGrandchildIsKilledWithTheJob) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& pidfile)> run;
  };
  const Case cases[] = {
      {"job closed alone when its owner dies",
       [](const fs::path& pidfile) {
         // A copy of this test program starts the CLI and dies as soon as
         // the grandchild runs, without ending the run.
         EXPECT_EXIT(
             {
               auto started = ChildProcess::start(fixture, {"agents", "--json"});
               if (!std::holds_alternative<ChildProcess::Started>(started)) std::_Exit(2);
               if (!eventually([&] { return pid_written(pidfile); })) std::_Exit(3);
               std::_Exit(0);
             },
             ::testing::ExitedWithCode(0), "");
       }},
      {"job terminated at the end of the run",
       [](const fs::path&) {
         // The grandchild holds the output pipes: the streams end only
         // because the job took it down.
         const RunCompleted run = completed(run_captured(fixture, {"agents", "--json"}));
         EXPECT_EQ(run.stdout_bytes, read_file(path_from_utf8(fixtures) / "grey-empty.json"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // The copy of this program that runs a death test goes through this
    // test again up to that point; it inherits the variable and so uses the
    // same file (and makes no folder of its own).
    std::optional<TempDir> tmp;
    if (!environment_variable("FIXTURE_CHILD_PIDFILE")) {
      tmp.emplace();
      env.set("FIXTURE_CHILD_PIDFILE", utf8_of(*tmp / "child.pid"));
    }
    const fs::path pidfile = path_from_utf8(*environment_variable("FIXTURE_CHILD_PIDFILE"));
    env.set("FIXTURE_REPORT", fixtures + "/grey-empty.json");
    env.set("FIXTURE_SPAWN_CHILD", "60");
    c.run(pidfile);
    ASSERT_TRUE(eventually([&] { return pid_written(pidfile); }));
    const DWORD grandchild = static_cast<DWORD>(std::stoul(read_file(pidfile)));
    EXPECT_TRUE(eventually([&] { return process_ended(grandchild); })) << grandchild;
  }
}

TEST(Win32Runner, GrandchildCannotBreakAwayFromTheJob) {
  TempDir tmp;
  ScopedEnv env;
  env.set("FIXTURE_REPORT", fixtures + "/grey-empty.json");
  env.set("FIXTURE_SPAWN_CHILD", "60");
  env.set("FIXTURE_SPAWN_BREAKAWAY", "1");
  env.set("FIXTURE_CHILD_PIDFILE", utf8_of(tmp / "child.pid"));

  const RunCompleted run = completed(run_captured(fixture, {"agents", "--json"}));
  EXPECT_NE(run.stderr_bytes.find("vantrel-fixture: cannot start the child"), std::string::npos)
      << run.stderr_bytes;
  EXPECT_FALSE(fs::exists(tmp / "child.pid"));
}

TEST(Win32Runner, InheritableHandlesOutsideTheListStayHere) {
  // An inheritable pipe of this process, as another thread's run would have
  // one. Once this side's write end is closed, the read end breaks at once
  // unless the child inherited a copy.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));

  TempDir tmp;
  ScopedEnv env;
  env.set("FIXTURE_REPORT", fixtures + "/grey-empty.json");
  env.set("FIXTURE_LOG", utf8_of(tmp / "runs.log"));
  env.set("FIXTURE_WAIT_FILE", utf8_of(tmp / "release"));
  auto run = std::async(std::launch::async, [] { return run_captured(fixture, {"agents", "--json"}); });
  ASSERT_TRUE(eventually([&] { return fs::exists(tmp / "runs.log"); }));

  CloseHandle(write_end);
  DWORD available = 0;
  const BOOL peeked = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
  const DWORD error = GetLastError();
  write_file(tmp / "release", "");
  EXPECT_EQ(completed(run.get()).exit_code, 0);
  CloseHandle(read_end);
  EXPECT_FALSE(peeked);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(Win32Runner, MissingProgramIsALaunchFailure) {
  const RunOutcome outcome = run_captured("vantrel-no-such-program", {});
  ASSERT_TRUE(std::holds_alternative<RunLaunchFailure>(outcome));
  EXPECT_FALSE(std::get<RunLaunchFailure>(outcome).error.empty());
}

TEST(Win32Runner, ProgramNamedClaudeInCapitalsCountsForItsAgent) {
  // Wine lists only the processes of its own prefix, so the only claude
  // running is this copy of the fixture.
  TempDir tmp;
  const fs::path program = tmp / "Claude.EXE";
  fs::copy_file(path_from_utf8(fixture), program);
  std::wstring line = L"\"" + program.native() + L"\" --sleep 60";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);

  AgentsReport report;
  report.agents.resize(1);
  report.agents[0].id = "claude-code";
  report.agents[0].source_kind = "local";
  overlay_live_processes(report);

  TerminateProcess(info.hProcess, 1);
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  ASSERT_TRUE(report.agents[0].live_process_count);
  EXPECT_GE(*report.agents[0].live_process_count, 1u);
}

class Win32CliLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    env.unset("VANTREL_CLI");
    env.unset("VANTREL_HOME");
    env.set("USERPROFILE", utf8_of(tmp / "home"));
    env.set("APPDATA", utf8_of(tmp / "roaming"));
    fs::create_directories(tmp / "home");
  }
  static void install(const fs::path& program) { write_file(program, "MZ"); }

  TempDir tmp;
  ScopedEnv env;
};

TEST_F(Win32CliLocation, VersionedInstallsAreTriedInDescendingByteOrder) {
  const fs::path scripts = tmp / "roaming" / "Python";
  install(scripts / "Python313" / "Scripts" / "vantrel.exe");
  install(scripts / "Python39" / "Scripts" / "vantrel.exe");
  const CliResolution found = resolve_cli();
  EXPECT_EQ(found.cli_path, utf8_of(scripts / "Python39" / "Scripts" / "vantrel.exe"));
  EXPECT_EQ(found.cli_resolved_via, "well-known install location");
}

TEST_F(Win32CliLocation, UserProgramComesFirstWithWindowsSeparators) {
  install(tmp / "home" / ".local" / "bin" / "vantrel.exe");
  install(tmp / "roaming" / "Python" / "Python312" / "Scripts" / "vantrel.exe");
  const CliResolution found = resolve_cli();
  EXPECT_EQ(found.cli_path, utf8_of(tmp / "home" / ".local" / "bin" / "vantrel.exe"));
  EXPECT_NE(found.cli_path.find("\\.local\\bin\\vantrel.exe"), std::string::npos);
}

TEST_F(Win32CliLocation, UnpairedSurrogateInTheOverrideCountsAsUnset) {
  const wchar_t broken[] = {L'C', L':', L'\\', wchar_t(0xD800), L'x', 0};
  SetEnvironmentVariableW(L"VANTREL_CLI", broken);
  const CliResolution found = resolve_cli();
  EXPECT_EQ(found.cli_resolved_via, "PATH lookup");
  ASSERT_FALSE(found.locations_tried.empty());
  EXPECT_EQ(found.locations_tried[0], "VANTREL_CLI environment override (not set)");
}

TEST_F(Win32CliLocation, EmptyAppDataCountsAsSet) {
  // Set but empty: the versioned installs are looked for relative to the
  // current folder, not skipped.
  const fs::path previous = fs::current_path();
  fs::current_path(tmp.path());
  install(tmp / "Python" / "Python311" / "Scripts" / "vantrel.exe");
  env.set("APPDATA", "");
  const CliResolution found = resolve_cli();
  fs::current_path(previous);
  EXPECT_EQ(found.cli_path, utf8_of(fs::path("Python") / "Python311" / "Scripts" / "vantrel.exe"));
}

TEST_F(Win32CliLocation, BlankUserProfileCountsAsNoHome) {
  env.set("USERPROFILE", " ");
  env.unset("APPDATA");
  const CliResolution found = resolve_cli();
  EXPECT_EQ(found.cli_resolved_via, "PATH lookup");
  ASSERT_GE(found.locations_tried.size(), 2u);
  EXPECT_EQ(found.locations_tried[1], "tray config (no home directory found)");
}

}  // namespace
}  // namespace vantrel

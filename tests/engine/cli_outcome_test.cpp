// What the agents query and the plain run make of each way a run can end.
#include <gtest/gtest.h>

#include "agents_result.h"
#include "cli_outcome.h"

namespace vantrel {
namespace {

// Feeds hand-built run outcomes to the two functions that turn them into something to show, so no
// process is started and the results depend only on the arguments. agents_result_from_run must
// give a health, plus either a report or an error, and echo the command and the resolution it was
// handed. cli_output_from_run gives the raw text of a successful run or one error message. The two
// word the same outcome differently, which is why some outcomes appear in both tables. The
// resolutions below are shared by the tests and never changed.
const CliResolution found{"/opt/vantrel/bin/vantrel", "VANTREL_CLI environment override", {}};
// The non-empty list is what makes the launch error grow its "Locations tried" section; with the
// override above, that section is absent.
const CliResolution fallback{"vantrel",
                             "PATH lookup",
                             {"VANTREL_CLI environment override (not set)",
                              "/home/ada/.vantrel/tray.json (not present)",
                              "/home/ada/.local/bin/vantrel (not present)"}};
const auto noon = std::chrono::system_clock::from_time_t(1797336000);  // 2026-12-15 12:00 UTC

// The truncation flags are not parameters, so the helpers for capped output set them afterwards.
RunCompleted exited(std::int32_t code, std::string out = {}, std::string err = {}) {
  RunCompleted run;
  run.exit_code = code;
  run.stdout_bytes = std::move(out);
  run.stderr_bytes = std::move(err);
  return run;
}

RunCompleted truncated_stderr() {
  // Two spaces and 262142 letters make exactly 262144 bytes, the cap. Trimming then shortens the
  // text below the cap, so the truncation note has to follow the flag and not the length of what
  // is left.
  RunCompleted run = exited(1, "", "  " + std::string(262142, 'e'));
  run.stderr_truncated = true;
  return run;
}

RunCompleted truncated_stdout() {
  // The exit code is 0, so only the flag keeps these 8388608 spaces from being handed to the JSON
  // reader, which would give a different error.
  RunCompleted run = exited(0, std::string(8388608, ' '));
  run.stdout_truncated = true;
  return run;
}

TEST(AgentsResultFromRun, EveryFailureIsRedWithItsMessage) {
  const std::string not_installed_head =
      "Vantrel isn't installed on this computer yet, or the tray can't find it.\n"
      "Get it at https://vantrel.dev/download, then press refresh.\n\nTechnical details: ";
  const std::string not_installed_tail =
      "\nTo point the tray at an engine yourself: set VANTREL_CLI, or cli_path in ~/.vantrel/tray.json.";
  struct Case {
    const char* what;
    RunOutcome outcome;
    CliResolution cli;
    std::string error;
  };
  // An exit status other than 0 decides alone: the JSON on stdout in one case is not looked at.
  // The code is a signed 32-bit number, so a status of 3221225477 arrives as 3221225477 -
  // 4294967296 = -1073741819 and is printed that way. The byte FF becomes U+FFFD, which is EF BF
  // BD in UTF-8.
  const Case cases[] = {
      {"launch failure, override", RunLaunchFailure{"No such file or directory"}, found,
       not_installed_head +
           "could not launch /opt/vantrel/bin/vantrel (No such file or directory). "
           "Resolved via: VANTREL_CLI environment override." + not_installed_tail},
      {"launch failure, fallback", RunLaunchFailure{"No such file or directory"}, fallback,
       not_installed_head +
           "could not launch vantrel (No such file or directory). Resolved via: PATH lookup.\n"
           "Locations tried:\n"
           "  - VANTREL_CLI environment override (not set)\n"
           "  - /home/ada/.vantrel/tray.json (not present)\n"
           "  - /home/ada/.local/bin/vantrel (not present)" + not_installed_tail},
      {"time-out", RunTimedOut{}, found,
       "Vantrel CLI did not finish within 30s; the process was killed. If this recurs, run the "
       "command below in a terminal to see where it hangs."},
      {"exit with trimmed stderr, stdout ignored", exited(2, "{\"schema\":\"x\"}", "\n  disk full \n"), found,
       "Vantrel CLI exited with status 2.\ndisk full"},
      {"exit with white space only", exited(2, "", " \n\t"), found,
       "Vantrel CLI exited with status 2.\n(no stderr output)"},
      {"exit with stderr over the cap", truncated_stderr(), found,
       "Vantrel CLI exited with status 1.\n" + std::string(262142, 'e') +
           "\n[stderr truncated at 262144 bytes]"},
      {"exit code above 2^31 seen as signed", exited(-1073741819, "", "crash"), found,
       "Vantrel CLI exited with status -1073741819.\ncrash"},
      {"invalid UTF-8 on stderr replaced", exited(1, "", "bad \xFF byte"), found,
       "Vantrel CLI exited with status 1.\nbad \xEF\xBF\xBD byte"},
      {"stdout over the cap", truncated_stdout(), found,
       "Vantrel CLI produced more than 8388608 bytes of output; the capture was truncated and "
       "cannot be parsed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentsResult r = agents_result_from_run(c.outcome, c.cli, "CMD", noon);
    EXPECT_EQ(r.health, Health::red);
    EXPECT_FALSE(r.report);
    // error is optional, and comparing it with a plain string also fails when it is empty, so no
    // separate check is needed.
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.command, "CMD");
    EXPECT_EQ(r.cli_path, c.cli.cli_path);
    EXPECT_EQ(r.cli_resolved_via, c.cli.cli_resolved_via);
  }
}

TEST(AgentsResultFromRun, UnparseableOutputNamesTheReadersProblem) {
  // A successful exit is not enough: text after the object, no output at all and a leading byte
  // order mark each make the output unparseable.
  for (const std::string& out : {std::string("{\"schema\":\"s\"}\nprogress 100%\n"), std::string(""),
                                std::string("\xEF\xBB\xBF{\"schema\":\"s\"}")}) {
    SCOPED_TRACE(out);
    const AgentsResult r = agents_result_from_run(exited(0, out), found, "CMD", noon);
    EXPECT_EQ(r.health, Health::red);
    EXPECT_FALSE(r.report);
    ASSERT_TRUE(r.error);
    // rfind with position 0 can match only at the start, so this is a prefix test. The size check
    // after it requires some detail from the reader without fixing its wording.
    EXPECT_EQ(r.error->rfind("Could not parse CLI JSON output: ", 0), 0u) << *r.error;
    EXPECT_GT(r.error->size(), std::string("Could not parse CLI JSON output: ").size());
  }
}

TEST(AgentsResultFromRun, ParsedReportCarriesItsDerivedHealth) {
  struct Case {
    std::string out;
    Health health;
  };
  // No agents gives grey. The date 2026-12-01 is 14 days before noon's day, too old for green. An
  // empty parse_error still counts as an error because the field is present, and with one agent
  // that means all of them failed.
  const Case cases[] = {
      {R"({"schema":"s","agents":[]})", Health::grey},
      {R"({"schema":"s","agents":[{"id":"cursor","live_count":1}]})", Health::green},
      {R"({"schema":"s","agents":[{"id":"cursor","freshest_session_date":"2026-12-01"}]})", Health::yellow},
      {R"({"schema":"s","agents":[{"id":"cursor","parse_error":""}]})", Health::red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const AgentsResult r = agents_result_from_run(exited(0, c.out), found, "CMD", noon);
    EXPECT_EQ(r.health, c.health);
    // An ASSERT, because the report is dereferenced on the next line.
    ASSERT_TRUE(r.report);
    EXPECT_EQ(r.report->schema, "s");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.command, "CMD");
    EXPECT_EQ(r.cli_path, found.cli_path);
  }
}

TEST(CliOutputFromRun, TextOnSuccessOneMessageOtherwise) {
  struct Case {
    const char* what;
    RunOutcome outcome;
    std::optional<std::string> output;
    std::string error;
  };
  // For a failed exit the first stream with more than white space supplies the explanation, stderr
  // before stdout, trimmed at both ends. Successful output is passed on byte for byte, and a
  // warning on stderr does not turn it into an error. An empty error string stands for success.
  const Case cases[] = {
      {"success, untrimmed", exited(0, "  {\"schema\":\"r\"}\n", "warning"), "  {\"schema\":\"r\"}\n", ""},
      {"launch failure", RunLaunchFailure{"Permission denied"}, std::nullopt,
       "Failed to launch Vantrel CLI (/opt/vantrel/bin/vantrel): Permission denied."},
      {"time-out, short form", RunTimedOut{}, std::nullopt,
       "Vantrel CLI did not finish within 30s; the process was killed."},
      {"stderr explains", exited(1, "ignored", " no such agent \n"), std::nullopt,
       "Vantrel CLI exited with status 1.\nno such agent"},
      {"stdout explains when stderr is blank", exited(3, "error: no agent with id 'x'\n", "  "),
       std::nullopt, "Vantrel CLI exited with status 3.\nerror: no agent with id 'x'"},
      {"nothing explains", exited(3, " ", ""), std::nullopt, "Vantrel CLI exited with status 3.\n(no output)"},
      {"no truncation note", truncated_stderr(), std::nullopt,
       "Vantrel CLI exited with status 1.\n" + std::string(262142, 'e')},
      {"stdout over the cap", truncated_stdout(), std::nullopt,
       "Vantrel CLI produced more than 8388608 bytes of output; the capture was truncated and "
       "cannot be parsed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliOutput out = cli_output_from_run(c.outcome, found);
    // Compares the optionals themselves, so a missing output and an empty one are different
    // results.
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(out.error, c.error);
  }
}

TEST(CommandLine, JoinsWithSingleSpacesQuotingNothing) {
  // The space inside the program path stays unquoted, so the line is text for a reader and cannot
  // be split back into its arguments reliably.
  EXPECT_EQ(command_line("/opt/my tools/vantrel", {"agents", "--json", "--federated"}),
            "/opt/my tools/vantrel agents --json --federated");
  EXPECT_EQ(command_line("vantrel", {}), "vantrel");
}

}  // namespace
}  // namespace vantrel

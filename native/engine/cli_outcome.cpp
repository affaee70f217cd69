/*
 * Turns the outcome of one CLI run into what the tray shows, either an agents result or plain
 * text. Both converters rule out a launch failure and then a timeout before they call std::get for
 * the completed run, which throws on any other alternative. For a completed run the exit status is
 * checked first, then truncation, and only then is stdout used. The agents path goes on to parse
 * the report, overlay live processes and derive health. The helpers above them only build message
 * text.
 */
#include "cli_outcome.h"

#include "agents_report_reader.h"
#include "health.h"
#include "live_processes.h"
#include "utf8_text.h"

namespace vantrel {

namespace {

const std::string time_limit_text = std::to_string(cli_time_limit_seconds);

std::string not_installed_message(const CliResolution& cli, const std::string& launch_error) {
  std::string message =
      "Vantrel isn't installed on this computer yet, or the tray can't find it.\n"
      "Get it at ";
  message += downloads_page;
  message += ", then press refresh.";
  // The view shows only what comes before this marker in the open.
  message += "\n\nTechnical details: ";
  message += "could not launch " + cli.cli_path + " (" + launch_error +
             "). Resolved via: " + cli.cli_resolved_via + ".";
  // The list is empty when VANTREL_CLI chose the program, because resolve_cli() returns before it
  // notes any source; the heading is then left out as well.
  if (!cli.locations_tried.empty()) {
    message += "\nLocations tried:";
    for (const std::string& line : cli.locations_tried) message += "\n  - " + line;
  }
  message += "\nTo point the tray at an engine yourself: set VANTREL_CLI, or cli_path in ~/.vantrel/tray.json.";
  return message;
}

std::string exited_message(std::int32_t exit_code, std::string_view detail) {
  return "Vantrel CLI exited with status " + std::to_string(exit_code) + ".\n" + std::string(detail);
}

std::string truncated_output_message() {
  return "Vantrel CLI produced more than " + std::to_string(cli_stdout_cap) +
         " bytes of output; the capture was truncated and cannot be parsed.";
}

// Text that is empty or only white space comes back empty, which is what the callers test before
// they choose a fallback.
std::string trimmed_text(const std::string& bytes) {
  return std::string(trim_white_space(utf8_lossy(bytes)));
}

}  // namespace

// For display only: the single argument "a b" and the two arguments "a" and "b" give the same
// line, so it can't be split back.
std::string command_line(const std::string& cli_path, const std::vector<std::string>& args) {
  std::string line = cli_path;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

AgentsResult agents_result_from_run(const RunOutcome& outcome, const CliResolution& cli,
                                    std::string command,
                                    std::chrono::system_clock::time_point now) {
  AgentsResult result;
  // Red stands for every early return below; only a parsed report replaces it.
  result.health = Health::red;
  result.command = std::move(command);
  result.cli_path = cli.cli_path;
  result.cli_resolved_via = cli.cli_resolved_via;

  if (auto* failure = std::get_if<RunLaunchFailure>(&outcome)) {
    result.error = not_installed_message(cli, failure->error);
    return result;
  }
  if (std::holds_alternative<RunTimedOut>(outcome)) {
    result.error = "Vantrel CLI did not finish within " + time_limit_text +
                   "s; the process was killed. If this recurs, run the command below in a "
                   "terminal to see where it hangs.";
    return result;
  }
  const auto& run = std::get<RunCompleted>(outcome);
  if (run.exit_code != 0) {
    std::string detail = trimmed_text(run.stderr_bytes);
    // Added before the empty check, so blank stderr that was cut off shows this note rather than
    // "(no stderr output)".
    if (run.stderr_truncated) {
      detail += "\n[stderr truncated at " + std::to_string(cli_stderr_cap) + " bytes]";
    }
    if (detail.empty()) detail = "(no stderr output)";
    result.error = exited_message(run.exit_code, detail);
    return result;
  }
  // Checked before parsing, since JSON cut off at the cap would otherwise be reported as a syntax
  // error.
  if (run.stdout_truncated) {
    result.error = truncated_output_message();
    return result;
  }
  ReportParse parsed = parse_agents_report(utf8_lossy(run.stdout_bytes));
  if (!parsed.report) {
    result.error = "Could not parse CLI JSON output: " + parsed.error;
    return result;
  }
  // Must come before derive_health, which counts live_process_count as a sign of life.
  overlay_live_processes(*parsed.report);
  result.health = derive_health(*parsed.report, now);
  result.report = std::move(parsed.report);
  return result;
}

CliOutput cli_output_from_run(const RunOutcome& outcome, const CliResolution& cli) {
  if (auto* failure = std::get_if<RunLaunchFailure>(&outcome)) {
    return {std::nullopt, "Failed to launch Vantrel CLI (" + cli.cli_path + "): " + failure->error + "."};
  }
  if (std::holds_alternative<RunTimedOut>(outcome)) {
    return {std::nullopt,
            "Vantrel CLI did not finish within " + time_limit_text + "s; the process was killed."};
  }
  const auto& run = std::get<RunCompleted>(outcome);
  if (run.exit_code != 0) {
    // The roster commands explain a refusal on stdout when stderr is empty.
    std::string detail = trimmed_text(run.stderr_bytes);
    if (detail.empty()) detail = trimmed_text(run.stdout_bytes);
    if (detail.empty()) detail = "(no output)";
    return {std::nullopt, exited_message(run.exit_code, detail)};
  }
  if (run.stdout_truncated) return {std::nullopt, truncated_output_message()};
  // A successful run that prints nothing still holds a value here, unlike the failures, which
  // return nullopt.
  return {utf8_lossy(run.stdout_bytes), {}};
}

}  // namespace vantrel

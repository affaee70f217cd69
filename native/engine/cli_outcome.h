#pragma once
// What the tray makes of one CLI run: the agents query's result, or the
// plain run's text or message.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agents_query.h"
#include "agents_result.h"
#include "captured_run.h"
#include "cli_location.h"

namespace vantrel {

// Where the not-installed message sends the user.
inline constexpr std::string_view downloads_page = "https://vantrel.dev/download";

// The command line as shown to the user: the program and the arguments,
// joined with single spaces, nothing quoted.
std::string command_line(const std::string& cli_path, const std::vector<std::string>& args);

// The agents query's result for one run: a red result with the message for
// every failure, else the parsed report with live processes overlaid and the
// health derived at `now`.
AgentsResult agents_result_from_run(const RunOutcome& outcome, const CliResolution& cli,
                                    std::string command,
                                    std::chrono::system_clock::time_point now);

// The plain run's answer for one run.
CliOutput cli_output_from_run(const RunOutcome& outcome, const CliResolution& cli);

}  // namespace vantrel

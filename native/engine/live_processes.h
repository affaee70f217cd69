#pragma once
// The tray's own count of running agent programs, laid over the CLI's report.
#include <string>
#include <vector>

#include "agents_report.h"
#include "process_list.h"

namespace vantrel {

// The program name a process counts under: its executable's final path
// component (the process name when the path has none), ASCII-lowercased,
// without a trailing ".exe". Empty for a process whose path is unknown.
std::string program_name(const ProcessEntry& process);

// Sets `live_process_count` of this machine's agents (not peers') that have
// running programs: claude-code counts "claude", codex counts "codex". Agents
// without a running program, and every agent when none runs, keep the CLI's
// value.
void overlay_live_processes(AgentsReport& report, const std::vector<ProcessEntry>& processes);

// The same over a fresh snapshot of this machine's processes.
void overlay_live_processes(AgentsReport& report);

}  // namespace vantrel

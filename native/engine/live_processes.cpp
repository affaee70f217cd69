#include "live_processes.h"

#include <array>
#include <map>
#include <string_view>

#include "path_text.h"

namespace vantrel {

namespace {

struct LiveProgram {
  std::string_view agent_id;
  std::string_view program;
};

// Which running programs count as a running agent.
constexpr std::array<LiveProgram, 2> live_programs{{
    {"claude-code", "claude"},
    {"codex", "codex"},
}};

}  // namespace

std::string program_name(const ProcessEntry& process) {
  if (!process.executable) return {};
  std::string name = utf8_of(process.executable->filename());
  if (name.empty()) name = process.name;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

void overlay_live_processes(AgentsReport& report, const std::vector<ProcessEntry>& processes) {
  std::map<std::string_view, std::uint64_t> counts;
  for (const ProcessEntry& process : processes) {
    const std::string name = program_name(process);
    if (name.empty()) continue;
    for (const LiveProgram& row : live_programs) {
      if (row.program == name) ++counts[row.agent_id];
    }
  }
  if (counts.empty()) return;

  for (Agent& agent : report.agents) {
    if (agent.source_kind == "peer") continue;
    if (const auto it = counts.find(agent.id); it != counts.end()) agent.live_process_count = it->second;
  }
}

void overlay_live_processes(AgentsReport& report) { overlay_live_processes(report, list_processes()); }

}  // namespace vantrel

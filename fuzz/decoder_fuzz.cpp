// Fuzz target for the strict JSON readers (agents report, roster, tray.json)
// and the check of the page's command calls.
//
// Besides "never crash, never hang", it checks what the readers promise: a
// document they accept can be written back, and reading and writing that
// text again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents_report_reader.h"
#include "bridge_request.h"
#include "agents_result.h"
#include "roster.h"
#include "tray_config.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The report's text inside a result that holds only the report.
std::string written_report(const vantrel::AgentsReport& report) {
  vantrel::AgentsResult result;
  result.health = vantrel::Health::green;
  result.report = report;
  const vantrel::JsonText text = vantrel::write_agents_result(result, vantrel::JsonLayout::compact);
  check(text.text.has_value());
  constexpr std::string_view head = R"({"health":"green","report":)";
  constexpr std::string_view tail = R"(,"error":null,"command":"","cli_path":"","cli_resolved_via":""})";
  const std::string& t = *text.text;
  check(t.starts_with(head) && t.ends_with(tail));
  return t.substr(head.size(), t.size() - head.size() - tail.size());
}

std::string written_roster(const vantrel::RosterReport& roster) {
  const vantrel::JsonText text = vantrel::write_roster_result(vantrel::RosterResult{roster, std::nullopt});
  check(text.text.has_value());
  constexpr std::string_view head = R"({"report":)";
  constexpr std::string_view tail = R"(,"error":null})";
  const std::string& t = *text.text;
  check(t.starts_with(head) && t.ends_with(tail));
  return t.substr(head.size(), t.size() - head.size() - tail.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const vantrel::ReportParse report = vantrel::parse_agents_report(text);
  check(report.report.has_value() != !report.error.empty());
  if (report.report) {
    const std::string once = written_report(*report.report);
    const vantrel::ReportParse again = vantrel::parse_agents_report(once);
    check(again.report.has_value());
    check(written_report(*again.report) == once);
    // The indented form holds the same document.
    vantrel::AgentsResult result;
    result.report = report.report;
    check(vantrel::write_agents_result(result, vantrel::JsonLayout::indented).text.has_value());
  }

  const vantrel::RosterParse roster = vantrel::parse_roster(text);
  check(roster.report.has_value() != !roster.error.empty());
  if (roster.report) {
    const std::string once = written_roster(*roster.report);
    const vantrel::RosterParse again = vantrel::parse_roster(once);
    check(again.report.has_value());
    check(written_roster(*again.report) == once);
  }

  const vantrel::TrayConfigParse config = vantrel::parse_tray_config(text);
  check(config.config.has_value() != !config.error.empty());

  const vantrel::shell::ParsedBridgeRequest request = vantrel::shell::parse_bridge_request(text);
  check(request.request.has_value() != !request.error.empty());
  return 0;
}

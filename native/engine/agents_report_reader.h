#pragma once
// Strict typed reading of the CLI's agents report.
#include <optional>
#include <string>
#include <string_view>

#include "agents_report.h"

namespace vantrel {

// Either the report, or a description of the first problem found, naming it
// with its line and column ("missing member \"id\" at line 3, column 5").
struct ReportParse {
  std::optional<AgentsReport> report;
  std::string error;  // empty when `report` is set
};

// Reads one agents report: a UTF-8 JSON object with nothing but white space
// around it. Unknown members are skipped (after being checked as JSON);
// required members, value types, integer ranges and repeated keys are
// enforced, so any deviation rejects the whole document.
ReportParse parse_agents_report(std::string_view text);

}  // namespace vantrel

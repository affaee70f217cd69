#pragma once
// Which program to run as the Vantrel CLI, decided afresh before every run.
#include <string>
#include <vector>

namespace vantrel {

struct CliResolution {
  std::string cli_path;          // a path, or the bare program name
  std::string cli_resolved_via;  // which rule chose it
  std::vector<std::string> locations_tried;  // one line per source that did not
  // Set when the file to start is spelled differently from `cli_path`: a
  // configured name without a slash, made absolute, so that the file that
  // was checked is started rather than one of that name on the PATH.
  std::string checked_program = {};

  // What to hand to the runner.
  const std::string& program() const { return checked_program.empty() ? cli_path : checked_program; }
};

// Tries, in order: the VANTREL_CLI override, cli_path in tray.json, the
// well-known install locations, then the bare name for the PATH search.
// Never fails; reads the environment, tray.json and the file system.
CliResolution resolve_cli();

}  // namespace vantrel

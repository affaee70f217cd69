#pragma once
// Which program to run as the Vantrel CLI, decided afresh before every run.
#include <string>
#include <vector>

namespace vantrel {

struct CliResolution {
  std::string cli_path;          // a path, or the bare program name
  std::string cli_resolved_via;  // which rule chose it
  std::vector<std::string> locations_tried;  // one line per source that did not
};

// Tries, in order: the VANTREL_CLI override, cli_path in tray.json, the
// well-known install locations, then the bare name for the PATH search.
// Never fails; reads the environment, tray.json and the file system.
CliResolution resolve_cli();

}  // namespace vantrel

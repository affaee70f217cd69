#include "cli_location.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "environment.h"
#include "install_locations.h"
#include "path_text.h"
#include "small_file.h"
#include "tray_config.h"
#include "utf8_text.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// A file, or a link that leads to one; directories do not count.
bool names_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// tray.json holds one short path; anything bigger is not a configuration.
constexpr std::size_t tray_config_max_bytes = 1024 * 1024;

std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto text = read_small_regular_file(path, tray_config_max_bytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// The entries of `dir`, visited in descending byte order of their names;
// empty when the directory cannot be listed.
std::vector<fs::path> entries_descending(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // path::compare goes component by component, comparing bytes.
  std::sort(entries.begin(), entries.end());
  std::reverse(entries.begin(), entries.end());
  return entries;
}

// Step 2: tray.json. Returns the resolution when its cli_path is usable.
std::optional<CliResolution> from_tray_config(const std::optional<fs::path>& home,
                                              std::vector<std::string>& tried) {
  fs::path dir;
  if (auto vantrel_home = environment_variable("VANTREL_HOME");
      vantrel_home && !is_blank(*vantrel_home)) {
    dir = path_from_utf8(*vantrel_home);  // the file lies directly in it
  } else if (home) {
    dir = *home / ".vantrel";
  } else {
    tried.push_back("tray config (no home directory found)");
    return std::nullopt;
  }
  const fs::path file = dir / "tray.json";
  const std::string cfg = utf8_of(file);

  const auto text = read_utf8_file(file);
  if (!text) {
    tried.push_back(cfg + " (not present)");
    return std::nullopt;
  }
  const TrayConfigParse parsed = parse_tray_config(*text);
  if (!parsed.config) {
    tried.push_back(cfg + " (unparseable: " + parsed.error + ")");
    return std::nullopt;
  }
  const std::optional<std::string>& cli_path = parsed.config->cli_path;
  if (!cli_path || is_blank(*cli_path)) {
    tried.push_back(cfg + " (no cli_path set)");
    return std::nullopt;
  }
  // A NUL ends the path for the operating system, so a value holding one
  // would be checked (and started) as a shorter path than the one shown.
  const bool has_nul = cli_path->find('\0') != std::string::npos;
  if (has_nul || !names_existing_file(path_from_utf8(*cli_path))) {
    tried.push_back(cfg + " (configured cli_path `" + *cli_path + "` does not exist)");
    return std::nullopt;
  }
  CliResolution chosen{*cli_path, "cli_path in " + cfg, {}, {}};
  // A bare name was checked in the working directory; started as it is, it
  // would be searched for on the PATH instead.
  if (!fs::path(*cli_path).has_parent_path()) {
    std::error_code ec;
    chosen.checked_program = utf8_of(fs::absolute(path_from_utf8(*cli_path), ec));
  }
  return chosen;
}

}  // namespace

CliResolution resolve_cli() {
  std::vector<std::string> tried;

  if (auto override_path = environment_variable("VANTREL_CLI");
      override_path && !is_blank(*override_path)) {
    // Not checked against the file system: a wrong path shows as a launch failure.
    return {*override_path, "VANTREL_CLI environment override", {}, {}};
  }
  tried.push_back("VANTREL_CLI environment override (not set)");

  const std::optional<fs::path> home = user_home_directory();
  if (auto configured = from_tray_config(home, tried)) {
    configured->locations_tried = std::move(tried);
    return std::move(*configured);
  }

  std::vector<fs::path> candidates;
  if (home) candidates.push_back(user_program_in(*home));
  if (auto installs = versioned_installs(home)) {
    for (const fs::path& entry : entries_descending(installs->root)) {
      candidates.push_back(entry / installs->program_in_entry);
    }
  }
  for (const fs::path& candidate : candidates) {
    const std::string shown = utf8_of(candidate);
    if (names_existing_file(candidate)) {
      return {shown, "well-known install location", std::move(tried), {}};
    }
    tried.push_back(shown + " (not present)");
  }

  return {cli_program_name, "PATH lookup", std::move(tried), {}};
}

}  // namespace vantrel

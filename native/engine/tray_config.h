#pragma once
// tray.json: the tray's only configuration file, read, never written.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct TrayConfig {
  std::optional<std::string> cli_path;  // path of the CLI to use
};

struct TrayConfigParse {
  std::optional<TrayConfig> config;
  std::string error;  // the reader's description when `config` is empty
};

// Strict: a JSON object whose `cli_path` is a string or null; other members
// are ignored; a second `cli_path`, another type or trailing text fail.
TrayConfigParse parse_tray_config(std::string_view text);

}  // namespace vantrel

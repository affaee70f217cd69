#pragma once
// The value under the user's Run key that starts the tray when the user signs
// in: the Windows counterpart of the autostart entry on Linux. The installer
// writes the same value through this program (vantrel-tray-autostart enable).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::autostart {

inline constexpr std::wstring_view kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kRunValueName = L"Vantrel";

// Where the value lives, as the registry editor shows it.
std::wstring run_value_location();

// The command the value holds for `program`: its full path in quotes, so that
// a folder with spaces in its name stays one argument.
std::wstring run_command_for(const std::filesystem::path& program);

// A registry call that failed, with the system's text for it.
struct RegistryError {
  std::string text;
};

// The command stored now, or nothing when there is no such value.
std::variant<std::optional<std::wstring>, RegistryError> read_run_command();

// Stores `command`, replacing whatever was there.
std::optional<RegistryError> write_run_command(std::wstring_view command);

enum class Removal { removed, was_absent };
std::variant<Removal, RegistryError> remove_run_command();

}  // namespace vantrel::autostart

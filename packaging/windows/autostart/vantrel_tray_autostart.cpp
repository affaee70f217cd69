// vantrel-tray-autostart enable|disable|status
//
// Starts the Vantrel tray when the user signs in to Windows, or stops doing
// so, for the current user only: adds or removes the value "Vantrel" under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run. The same
// words and exit statuses as the Linux command (0 on success, 1 on an error,
// 2 on a usage error), and messages of the same form.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "path_text.h"
#include "run_entry.h"

namespace {

using vantrel::autostart::RegistryError;

constexpr std::wstring_view kTrayProgram = L"vantrel-tray.exe";

// A console shows UTF-16 as it is; a pipe or a file gets UTF-8, with "\n"
// line ends as on Linux.
void print_line(DWORD stream, std::wstring_view line) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::wstring text(line);
  text += L'\n';
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string bytes = vantrel::utf8_of(std::filesystem::path(text));
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void say(std::wstring_view line) { print_line(STD_OUTPUT_HANDLE, line); }

int fail(std::wstring_view message) {
  print_line(STD_ERROR_HANDLE, L"vantrel-tray-autostart: " + std::wstring(message));
  return 1;
}

int fail(const RegistryError& error) {
  return fail(vantrel::path_from_utf8(error.text).native());
}

int usage() {
  print_line(STD_ERROR_HANDLE, L"usage: vantrel-tray-autostart enable|disable|status");
  return 2;
}

std::filesystem::path this_program() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The tray installed beside this program: the Run value always names that
// one, so a second copy of Vantrel elsewhere never takes the user's choice.
int enable() {
  const std::filesystem::path self = this_program();
  if (self.empty()) return fail(L"cannot tell where this program is installed");
  const std::filesystem::path tray = self.parent_path() / kTrayProgram;
  std::error_code error;
  if (!std::filesystem::is_regular_file(tray, error)) {
    return fail(std::wstring(kTrayProgram) + L" is not installed next to this program (" +
                tray.native() + L")");
  }
  if (auto failure = vantrel::autostart::write_run_command(vantrel::autostart::run_command_for(tray))) {
    return fail(*failure);
  }
  say(L"autostart enabled: " + vantrel::autostart::run_value_location());
  return 0;
}

int disable() {
  const auto removal = vantrel::autostart::remove_run_command();
  if (const auto* failure = std::get_if<RegistryError>(&removal)) return fail(*failure);
  const std::wstring location = vantrel::autostart::run_value_location();
  if (std::get<vantrel::autostart::Removal>(removal) == vantrel::autostart::Removal::removed) {
    say(L"autostart disabled: removed " + location);
  } else {
    say(L"autostart was not enabled (" + location + L" does not exist)");
  }
  return 0;
}

int status() {
  const auto command = vantrel::autostart::read_run_command();
  if (const auto* failure = std::get_if<RegistryError>(&command)) return fail(*failure);
  const auto& stored = std::get<std::optional<std::wstring>>(command);
  if (stored) {
    say(L"enabled: " + vantrel::autostart::run_value_location() + L" runs " + *stored);
  } else {
    say(L"disabled");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return usage();
  const std::wstring_view command = argv[1];
  if (command == L"enable") return enable();
  if (command == L"disable") return disable();
  if (command == L"status") return status();
  return usage();
}

#include "run_entry.h"

#include <windows.h>

#include <vector>

#include "win32_text.h"

namespace vantrel::autostart {

namespace {

RegistryError registry_error(std::string_view what, LSTATUS status) {
  return {std::string(what) + ": " + win32::error_text(static_cast<DWORD>(status))};
}

}  // namespace

std::wstring run_value_location() {
  return L"HKEY_CURRENT_USER\\" + std::wstring(kRunKey) + L"\\" + std::wstring(kRunValueName);
}

std::wstring run_command_for(const std::filesystem::path& program) {
  // A path never holds a double quote, so quoting needs no escapes.
  return L"\"" + program.native() + L"\"";
}

std::variant<std::optional<std::wstring>, RegistryError> read_run_command() {
  const std::wstring key(kRunKey), name(kRunValueName);
  // The value may change between asking for its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(),
                                  RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                                  nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
    if (status != ERROR_SUCCESS) return registry_error("cannot read the Run value", status);
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(),
                          RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                          buffer.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
    if (status != ERROR_SUCCESS) return registry_error("cannot read the Run value", status);
    return std::optional<std::wstring>(std::wstring(buffer.data()));
  }
  return RegistryError{"cannot read the Run value: it keeps changing"};
}

std::optional<RegistryError> write_run_command(std::wstring_view command) {
  const std::wstring key(kRunKey), name(kRunValueName), data(command);
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  const LSTATUS status =
      RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, data.c_str(), bytes);
  if (status != ERROR_SUCCESS) return registry_error("cannot write the Run value", status);
  return std::nullopt;
}

std::variant<Removal, RegistryError> remove_run_command() {
  const std::wstring key(kRunKey), name(kRunValueName);
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
  if (status == ERROR_FILE_NOT_FOUND) return Removal::was_absent;
  if (status != ERROR_SUCCESS) return registry_error("cannot remove the Run value", status);
  return Removal::removed;
}

}  // namespace vantrel::autostart

#include <vector>

#include "environment.h"
#include "win32_text.h"

namespace vantrel {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win32::wide_of(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    // An empty value and an unset variable both return 0; only the error
    // code tells them apart, so it is cleared first.
    SetLastError(0);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: `length` is the size needed, terminator included.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    // An unpaired surrogate counts as absent, as bytes that are not UTF-8 do
    // on Linux.
    return win32::strict_utf8_of(std::wstring_view(value.data(), length));
  }
}

}  // namespace vantrel

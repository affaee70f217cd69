#pragma once
// Windows text: UTF-16 for every W function, UTF-8 everywhere else.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring wide_of(std::string_view utf8);

// UTF-16 to UTF-8, or nothing when `wide` holds an unpaired surrogate.
std::optional<std::string> strict_utf8_of(std::wstring_view wide);

// The system's text for an error code, in UTF-8, without the trailing line
// break; the code in numbers when the system has no text for it.
std::string error_text(DWORD error);

// Closes a handle once and forgets it.
void close_handle(HANDLE& handle);

}  // namespace vantrel::win32

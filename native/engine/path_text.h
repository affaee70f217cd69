#pragma once
// Where text and file system paths meet. Paths are bytes on Linux and UTF-16
// on Windows; everything this program shows or reads from JSON and the
// environment is UTF-8. path::string() would go through the ANSI code page on
// Windows (and throw on names it cannot represent), so text and paths are
// converted only here.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// The path named by UTF-8 `text`; invalid sequences become U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 for messages and JSON: bytes that are not UTF-8 (Linux)
// and unpaired surrogates (Windows) become U+FFFD.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace vantrel

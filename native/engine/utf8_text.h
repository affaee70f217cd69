#pragma once
// Small UTF-8 helpers for text that comes from outside: the environment, the
// CLI's output streams and file names.
#include <string>
#include <string_view>

namespace vantrel {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Empty, or only characters of the Unicode White_Space property.
bool is_blank(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace vantrel

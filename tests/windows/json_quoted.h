#pragma once
// A string as a JSON string literal, for the records the Windows test
// programs print or write.
#include <cstdio>
#include <string>
#include <string_view>

namespace vantrel::shell::testing {

inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace vantrel::shell::testing

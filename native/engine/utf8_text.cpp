/*
 * Checks, repairs and trims UTF-8 text. The public functions all rest on decode_at, which judges
 * one sequence at the front of a view and says how many bytes to step over. That length is at
 * least 1 even for invalid input, so the loops that walk forward always end.
 */
#include "utf8_text.h"

#include <cstdint>

namespace vantrel {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Decoded {
  std::size_t length;  // bytes consumed
  bool valid;          // a whole well-formed sequence; else `length` is the
                       // maximal invalid prefix, replaced by one U+FFFD
  char32_t cp;
};

// Decodes the sequence at the start of `s` (not empty). Overlong forms,
// surrogates and values past U+10FFFF are not well formed.
Decoded decode_at(std::string_view s) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass as
  // ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t len = 0;
  char32_t cp = 0;
  // Bounds for the second byte only; later ones take 0x80 to 0xBF. E0 and F0 raise the lower bound
  // against overlong forms, ED lowers the upper one against surrogates, F4 against values past
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return {i, false, 0};
    const unsigned char b = byte(i);
    // The offending byte is not consumed: E2 82 41 gives length 2, and the 41 is then decoded
    // afresh as "A".
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {i, false, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {len, true, cp};
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Decoded d = decode_at(bytes);
    if (!d.valid) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  while (!bytes.empty()) {
    const Decoded d = decode_at(bytes);
    if (d.valid) out.append(bytes.substr(0, d.length));
    else out += replacement;
    bytes.remove_prefix(d.length);
  }
  return out;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_at(text);
    if (!d.valid || !is_white_space(d.cp)) break;
    text.remove_prefix(d.length);
  }
  // Every white-space character is at most 3 bytes long.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    // Tries tails of 1, 2 and 3 bytes. For E3 80 80 (U+3000) the first two start with a
    // continuation byte and are invalid, the third matches. The length check rejects a tail such
    // as " a", where the space is not the last character.
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      const Decoded d = decode_at(text.substr(text.size() - n));
      if (d.valid && d.length == n && is_white_space(d.cp)) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace vantrel

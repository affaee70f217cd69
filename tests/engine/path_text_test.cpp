#include "path_text.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(PathText, Utf8RoundTripsThroughPaths) {
  for (const std::string text : {"plain", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "with space",
                                 "a/b", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(utf8_of(path_from_utf8(text)), text);
  }
}

TEST(PathText, InvalidTextBecomesReplacementCharacters) {
  EXPECT_EQ(utf8_of(path_from_utf8("bad\xFF" "end")), "bad\xEF\xBF\xBD" "end");
}

TEST(PathText, FileNamesThatAreNotUnicodeAreShownLossily) {
  // Linux names are bytes; Windows names are UTF-16 and may hold an unpaired
  // surrogate. Neither may throw or leak invalid UTF-8 into messages.
  fs::path name;
  if constexpr (sizeof(fs::path::value_type) == 1) {
    name = fs::path(std::string("x\xC3(y"));
  } else {
    name = fs::path(std::wstring{L'x', wchar_t(0xD800), L'(', L'y'});
  }
  EXPECT_EQ(utf8_of(name), "x\xEF\xBF\xBD(y");
}

}  // namespace
}  // namespace vantrel

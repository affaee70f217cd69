// The tooltip as the notification area takes it: "&" escaped, 127 UTF-16
// units at most, cut only between whole characters.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "notify_tooltip.h"
#include "tray_tooltip.h"

namespace vantrel::shell {
namespace {

TEST(NotifyTooltip, EscapesTheMnemonicPrefix) {
  EXPECT_EQ(notify_tooltip_text("Vantrel · Memory present & fresh (3 agents · 2 live)"),
            L"Vantrel \u00b7 Memory present && fresh (3 agents \u00b7 2 live)");
  EXPECT_EQ(notify_tooltip_text(kTrayStartupText), L"Vantrel \u00b7 reading memory\u2026");
}

TEST(NotifyTooltip, TheLongestTooltipOfEveryLevelFitsWhole) {
  for (vantrel::Health health : {vantrel::Health::grey, vantrel::Health::green,
                                 vantrel::Health::yellow, vantrel::Health::red}) {
    const std::string text = tray_tooltip(health, std::numeric_limits<std::size_t>::max(),
                                          std::numeric_limits<std::uint64_t>::max());
    const std::wstring tip = notify_tooltip_text(text);
    EXPECT_LE(tip.size(), kNotifyTooltipLimit) << text;
    EXPECT_EQ(tip.back(), L')') << text;  // nothing was cut
  }
}

TEST(NotifyTooltip, CutsLongTextBetweenWholeCharacters) {
  struct Case {
    std::string text;
    std::wstring expected_end;
    std::size_t expected_size;
  };
  const std::string filler(126, 'a');
  const Case cases[] = {
      {filler + "bcd", L"ab", 127},
      // "&&" does not fit whole in the last unit: it is left out.
      {filler + "&x", L"aa", 126},
      // U+1F600 takes two units; half of it never ends the text.
      {filler + "\xF0\x9F\x98\x80", L"aa", 126},
      {std::string(125, 'a') + "\xF0\x9F\x98\x80", L"a\xD83D\xDE00", 127},
  };
  for (const Case& c : cases) {
    const std::wstring tip = notify_tooltip_text(c.text);
    EXPECT_EQ(tip.size(), c.expected_size);
    EXPECT_TRUE(tip.ends_with(c.expected_end));
  }
}

}  // namespace
}  // namespace vantrel::shell

#pragma once
// The tooltip text as the notification area takes it: UTF-16 in szTip,
// 127 characters at most (128 with the terminating NUL), and "&" written
// "&&" because the notification area's tooltip treats a single "&" as a
// mnemonic prefix. A longer text is cut at a character boundary, never
// inside a surrogate pair or an escaped "&&". The tray's own tooltips are
// far shorter: the longest possible one is checked in the tests.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::shell {

inline constexpr std::size_t kNotifyTooltipLimit = 127;

std::wstring notify_tooltip_text(std::string_view utf8);

}  // namespace vantrel::shell

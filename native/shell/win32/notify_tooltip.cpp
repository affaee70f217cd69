#include "notify_tooltip.h"

#include "win32_text.h"

namespace vantrel::shell {

std::wstring notify_tooltip_text(std::string_view utf8) {
  const std::wstring wide = vantrel::win32::wide_of(utf8);
  std::wstring text;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::wstring piece(1, wide[i]);
    if (wide[i] == L'&') {
      piece = L"&&";
    } else if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size()) {
      piece += wide[++i];  // a surrogate pair stays whole
    }
    if (text.size() + piece.size() > kNotifyTooltipLimit) break;
    text += piece;
  }
  return text;
}

}  // namespace vantrel::shell

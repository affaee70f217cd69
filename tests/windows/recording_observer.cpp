// The test build's observer: the tooltip the icon was given, and where the
// open menu's items are on the screen (for real clicks on them).
#include <string>

#include "test_observer.h"
#include "test_record.h"
#include "win32_text.h"

namespace vantrel::shell {

using testing::quoted;
using testing::record;

void observe_tray_tooltip(const std::wstring& tooltip) {
  record("{\"tooltip\":" + quoted(vantrel::win32::strict_utf8_of(tooltip).value_or("?")) + "}");
}

void observe_open_menu(HWND owner, HMENU menu) {
  std::string items;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, i, text, 255, MF_BYPOSITION);
    RECT rect{};
    GetMenuItemRect(owner, menu, i, &rect);
    if (!items.empty()) items += ",";
    items += "{\"text\":" + quoted(vantrel::win32::strict_utf8_of(text).value_or("?")) +
             ",\"rect\":[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
             std::to_string(rect.right) + "," + std::to_string(rect.bottom) + "]}";
  }
  // The item rectangles as the system reports them, with the menu window's
  // and the owner's: wine gives them relative to the owner's origin rather
  // than on the screen; the bench places them.
  auto rect_json = [](const RECT& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
  };
  RECT menu_window{}, owner_window{};
  if (HWND popup = FindWindowW(L"#32768", nullptr)) GetWindowRect(popup, &menu_window);
  GetWindowRect(owner, &owner_window);
  record("{\"menu\":[" + items + "],\"window\":" + rect_json(menu_window) +
         ",\"owner\":" + rect_json(owner_window) + "}");
}

}  // namespace vantrel::shell

#include "popup_menu.h"

#include "win32_text.h"

namespace vantrel::shell {

// Built in the body: build() fills ids_, which must exist by then.
PopupMenu::PopupMenu(const std::vector<TrayMenuItem>& items) { menu_ = build(items); }

PopupMenu::~PopupMenu() {
  if (menu_) DestroyMenu(menu_);  // and its submenu
}

HMENU PopupMenu::build(const std::vector<TrayMenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  for (const TrayMenuItem& item : items) {
    const std::wstring text = vantrel::win32::wide_of(item.text);
    const UINT enabled = item.enabled ? MF_ENABLED : MF_GRAYED;
    switch (item.kind) {
      case TrayMenuItem::Kind::separator:
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case TrayMenuItem::Kind::submenu:
        AppendMenuW(menu, MF_POPUP | enabled, reinterpret_cast<UINT_PTR>(build(item.children)),
                    text.c_str());
        break;
      case TrayMenuItem::Kind::check:
      case TrayMenuItem::Kind::plain: {
        ids_.push_back(item.id);
        const UINT checked = item.checked ? MF_CHECKED : MF_UNCHECKED;
        AppendMenuW(menu, MF_STRING | enabled | checked, ids_.size(), text.c_str());
        break;
      }
    }
  }
  return menu;
}

void PopupMenu::show(HWND owner, POINT at) {
  if (!menu_) return;
  // The owner takes the pointer capture while the menu is open, which an
  // unmapped window cannot have under wine's X11 driver: the owner is shown
  // for that time, one pixel large under the pointer, never activated by
  // the user (a tool window has no taskbar button).
  SetWindowPos(owner, HWND_TOPMOST, at.x, at.y, 1, 1, SWP_SHOWWINDOW);
  // Without this the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(owner);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, owner, nullptr);
  PostMessageW(owner, WM_NULL, 0, 0);
  ShowWindow(owner, SW_HIDE);
}

std::optional<std::string_view> PopupMenu::item_for_command(UINT command) const {
  if (command == 0 || command > ids_.size()) return std::nullopt;
  return ids_[command - 1];
}

}  // namespace vantrel::shell

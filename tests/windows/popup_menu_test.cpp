// The tray menu as Win32 builds it: every command the menu can send names
// the model's item with the same text, so a chosen item reaches the tray.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "popup_menu.h"
#include "tray_menu.h"
#include "win32_text.h"

namespace vantrel::shell {
namespace {

// The model's items with an action, in menu order, submenus included.
void collect_commands(const std::vector<TrayMenuItem>& items,
                      std::vector<const TrayMenuItem*>* commands) {
  for (const TrayMenuItem& item : items) {
    if (item.kind == TrayMenuItem::Kind::submenu) collect_commands(item.children, commands);
    if (item.kind == TrayMenuItem::Kind::plain || item.kind == TrayMenuItem::Kind::check) {
      commands->push_back(&item);
    }
  }
}

TEST(PopupMenu, EveryCommandNamesTheItemShowingIt) {
  PopupMenu menu(tray_menu_items());
  ASSERT_NE(menu.handle(), nullptr);
  std::vector<const TrayMenuItem*> commands;
  collect_commands(tray_menu_items(), &commands);
  ASSERT_FALSE(commands.empty());
  for (const TrayMenuItem* item : commands) {
    // Find the command that shows this item's text, wherever it is.
    bool found = false;
    for (UINT command = 1; command <= commands.size() && !found; ++command) {
      wchar_t text[256] = {};
      if (GetMenuStringW(menu.handle(), command, text, 256, MF_BYCOMMAND) <= 0) continue;
      if (text != vantrel::win32::wide_of(item->text)) continue;
      found = true;
      const auto id = menu.item_for_command(command);
      ASSERT_TRUE(id.has_value()) << item->text;
      EXPECT_EQ(*id, item->id) << item->text;
    }
    EXPECT_TRUE(found) << "no command shows " << item->text;
  }
  EXPECT_FALSE(menu.item_for_command(0).has_value());
  EXPECT_FALSE(menu.item_for_command(static_cast<UINT>(commands.size() + 1)).has_value());
}

}  // namespace
}  // namespace vantrel::shell

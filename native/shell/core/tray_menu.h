#pragma once
// The tray menu's items, shared by both icon backends (dbusmenu for the
// StatusNotifierItem, a GtkMenu for the XEmbed icon). Fixed at start-up: no
// code changes a text, an enabled state or a check state afterwards.
#include <string_view>
#include <vector>

namespace vantrel::shell {

struct TrayMenuItem {
  enum class Kind { plain, check, separator, submenu };
  Kind kind = Kind::plain;
  std::string_view id;  // what the menu handler receives; empty for none
  std::string_view text;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children;  // submenu only
};

// The id of the quit item, which ends the application.
inline constexpr std::string_view kTrayQuitId = "quit";

const std::vector<TrayMenuItem>& tray_menu_items();

}  // namespace vantrel::shell

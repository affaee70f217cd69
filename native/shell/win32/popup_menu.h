#pragma once
// The tray menu as a Win32 popup menu, built once from the portable menu
// model: plain, check and disabled items, the Scope submenu and separators.
// Shown at the pointer after SetForegroundWindow, with the WM_NULL post that
// lets it close when the user clicks elsewhere. Win32 never flips a check
// mark by itself, so "This machine" keeps its mark, as on Linux.
#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

#include "tray_menu.h"

namespace vantrel::shell {

class PopupMenu {
 public:
  explicit PopupMenu(const std::vector<TrayMenuItem>& items);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Opens the menu for `owner` at `at` (screen coordinates) and returns when
  // it has closed; the chosen item arrives as WM_COMMAND.
  void show(HWND owner, POINT at);
  // The model's id of a WM_COMMAND's command, if it is one of ours.
  std::optional<std::string_view> item_for_command(UINT command) const;

  HMENU handle() const { return menu_; }

 private:
  HMENU build(const std::vector<TrayMenuItem>& items);

  HMENU menu_ = nullptr;
  std::vector<std::string_view> ids_;  // command n is ids_[n - 1]
};

}  // namespace vantrel::shell

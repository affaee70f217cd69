#pragma once
// The tray icon in the Windows notification area: Shell_NotifyIconW with
// NOTIFYICON_VERSION_4, owned by a hidden window of its own. A left-button
// release (or the keyboard's select) shows the main window, WM_CONTEXTMENU
// opens the popup menu; the icon is added again when Explorer restarts
// (TaskbarCreated) and redrawn at a new size when the DPI changes; remove()
// takes it away, leaving no ghost behind.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "popup_menu.h"
#include "tray_state.h"

namespace vantrel::shell {

class NotificationIcon : public TrayIcon, public std::enable_shared_from_this<NotificationIcon> {
 public:
  struct Handlers {
    std::function<void()> select;                    // left click released
    std::function<void(std::string_view id)> item;  // a menu item was chosen
  };

  // On the UI thread. nullptr and `error` when the icon cannot be added.
  static std::shared_ptr<NotificationIcon> create(std::string_view application_id,
                                                  StatusPicture picture, std::string tooltip,
                                                  Handlers handlers, std::string* error);
  ~NotificationIcon() override;

  // Any thread; carried out on the UI thread in call order.
  void set_picture(StatusPicture picture) override;
  void set_tooltip(std::string text) override;

  // UI thread: the icon leaves the notification area.
  void remove();

 private:
  NotificationIcon(StatusPicture picture, std::string tooltip, Handlers handlers);
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void modify(UINT flags);
  // The size the shell wants now; a new icon is drawn when it changed.
  void follow_size();
  NOTIFYICONDATAW data(UINT flags) const;

  HWND window_ = nullptr;
  std::wstring class_name_;
  UINT taskbar_created_ = 0;
  StatusPicture picture_;
  std::string tooltip_;
  Handlers handlers_;
  PopupMenu menu_;
  int icon_size_ = 0;
  HICON icon_ = nullptr;
  bool added_ = false;
  bool removed_ = false;
  bool menu_observed_ = false;
};

}  // namespace vantrel::shell

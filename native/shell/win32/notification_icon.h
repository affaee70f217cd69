#pragma once
// The tray icon in the Windows notification area (the platform tray of
// platform_tray.h): Shell_NotifyIconW with NOTIFYICON_VERSION_4, owned by a
// hidden window of its own. A left-button release (or the keyboard's select)
// is the primary click, WM_CONTEXTMENU opens the popup menu; the icon is
// added again when Explorer restarts (TaskbarCreated) and redrawn at a new
// size when the DPI changes; withdraw() takes it away, leaving no ghost.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform_tray.h"
#include "popup_menu.h"
#include "tray_state.h"

namespace vantrel::shell {

class NotificationIcon final : public PlatformTray {
 public:
  // UI thread. nullptr and `error` when the icon cannot be added.
  static std::unique_ptr<NotificationIcon> create(std::string_view application_id,
                                                  const StatusPicture& picture,
                                                  const std::string& tooltip, TrayClicks clicks,
                                                  std::string* error);
  ~NotificationIcon() override;

  void show_picture(const StatusPicture& picture) override;
  void show_tooltip(const std::string& text) override;
  // The icon leaves the notification area; it comes back for nothing.
  void withdraw() override;

 private:
  NotificationIcon(StatusPicture picture, std::string tooltip, TrayClicks clicks);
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
  TrayClicks clicks_;
  PopupMenu menu_;
  int icon_size_ = 0;
  HICON icon_ = nullptr;
  bool added_ = false;
  bool removed_ = false;
  bool menu_observed_ = false;
};

}  // namespace vantrel::shell

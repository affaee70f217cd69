/*
 * Keeps one icon in the notification area and turns its messages into the callbacks in clicks_. A
 * hidden window receives the icon's events, the menu's commands and the system's broadcasts;
 * window_procedure finds the object and handle_message sorts them. The flags added_ and removed_
 * decide what may still be sent to the shell: changes need an added icon, and after withdraw it is
 * not added again.
 */
#include "notification_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include "icon_pictures.h"
#include "notify_tooltip.h"
#include "test_observer.h"
#include "app_identity.h"
#include "tray_menu.h"
#include "win32_app.h"
#include "win32_text.h"

namespace vantrel::shell {
namespace {

constexpr UINT kIconId = 1;
// Messages from WM_APP up to 0xBFFF are left to applications, so this one does not clash with the
// system's.
constexpr UINT kIconMessage = WM_APP + 1;

}  // namespace

NotificationIcon::NotificationIcon(StatusPicture picture, std::string tooltip, TrayClicks clicks)
    : picture_(std::move(picture)),
      tooltip_(std::move(tooltip)),
      clicks_(std::move(clicks)),
      menu_(tray_menu_items()) {}

// On each early return the unique_ptr destroys a partly built object, so the destructor has to
// cope with a missing window or icon.
std::unique_ptr<NotificationIcon> NotificationIcon::create(std::string_view application_id,
                                                           const StatusPicture& picture,
                                                           const std::string& tooltip,
                                                           TrayClicks clicks, std::string* error) {
  std::unique_ptr<NotificationIcon> icon(new NotificationIcon(picture, tooltip, std::move(clicks)));
  if (!icon->menu_.handle()) {
    if (error) *error = "cannot create the tray menu";
    return nullptr;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  icon->class_name_ = vantrel::win32::wide_of(std::string(application_id) + ".icon");
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = icon->class_name_.c_str();
  RegisterClassExW(&window_class);
  // A hidden top-level window, not a message-only one: Explorer's
  // TaskbarCreated broadcast reaches top-level windows only.
  icon->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, icon->class_name_.c_str(), L"", WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, instance, icon.get());
  if (!icon->window_) {
    if (error) *error = "cannot create the tray icon's window: " +
                        vantrel::win32::error_text(GetLastError());
    return nullptr;
  }
  icon->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (!icon->add()) {
    if (error) *error = "cannot add the tray icon to the notification area";
    return nullptr;
  }
  return icon;
}

NotificationIcon::~NotificationIcon() {
  // Comes before the window is destroyed, because the shell knows the icon by its window and id.
  withdraw();
  if (window_) {
    // DestroyWindow still sends messages; with the pointer cleared they go to DefWindowProcW and
    // not to an object being destroyed.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  if (icon_) DestroyIcon(icon_);
}

NOTIFYICONDATAW NotificationIcon::data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_;
  if (flags & NIF_TIP) {
    const std::wstring tip = notify_tooltip_text(tooltip_);
    // The structure starts zeroed and the copy stops one short of the array, so the text stays
    // terminated however long it is.
    tip.copy(data.szTip, std::size(data.szTip) - 1);
    // From version 4 on the shell shows the standard tooltip only when this flag asks for it.
    data.uFlags |= NIF_SHOWTIP;
  }
  return data;
}

// Runs at creation and again whenever Explorer restarts, so everything the shell must be told is
// repeated here.
bool NotificationIcon::add() {
  follow_size();
  NOTIFYICONDATAW add = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  added_ = Shell_NotifyIconW(NIM_ADD, &add) != FALSE;
  if (!added_) return false;
  // The version has to be set after each add; handle_message reads its parameters in the version 4
  // layout.
  NOTIFYICONDATAW version = data(0);
  version.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &version);
  observe_tray_tooltip(notify_tooltip_text(tooltip_));
  return true;
}

void NotificationIcon::modify(UINT flags) {
  if (!added_ || removed_) return;
  NOTIFYICONDATAW change = data(flags);
  Shell_NotifyIconW(NIM_MODIFY, &change);  // a failure is ignored
}

void NotificationIcon::follow_size() {
  // The small icon size at the DPI of the monitor the taskbar is on.
  const UINT dpi = GetDpiForWindow(window_);
  const int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi ? dpi : 96);
  // Nothing to redraw when the size is the same, unless there is no icon yet.
  if (size == icon_size_ && icon_) return;
  HICON fresh = icon_from_picture(picture_, size);
  if (!fresh) return;  // the old icon stays
  if (icon_) DestroyIcon(icon_);
  icon_ = fresh;
  icon_size_ = size;
}

void NotificationIcon::show_picture(const StatusPicture& picture) {
  picture_ = picture;
  // If the drawing fails, the 0 stays and the old icon with it, so the next display or settings
  // change tries again.
  icon_size_ = 0;  // draw it anew
  follow_size();
  modify(NIF_ICON);
}

void NotificationIcon::show_tooltip(const std::string& text) {
  tooltip_ = text;
  modify(NIF_TIP);
  observe_tray_tooltip(notify_tooltip_text(tooltip_));
}

// May be called more than once: the quit step and the destructor both do, and only the first call
// reaches the shell.
void NotificationIcon::withdraw() {
  if (!added_ || removed_) return;
  removed_ = true;
  NOTIFYICONDATAW gone = data(0);
  Shell_NotifyIconW(NIM_DELETE, &gone);
}

LRESULT CALLBACK NotificationIcon::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<NotificationIcon*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    // CreateWindowExW has not returned yet, but handle_message already needs the handle.
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<NotificationIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE find no object and get the default treatment.
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT NotificationIcon::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kIconMessage) {
    // Version 4: the event in the low word of lParam, the anchor point in
    // wParam.
    switch (LOWORD(lparam)) {
      case WM_LBUTTONUP:
      case NIN_KEYSELECT:
        if (clicks_.activate) clicks_.activate();
        break;
      case WM_CONTEXTMENU: {
        // WM_ENTERIDLE can come many times while a menu is open; the flag lets each opening be
        // observed once.
        menu_observed_ = false;
        // These macros keep the sign, which a monitor left of the main one needs: 0xFF38 is -200,
        // where LOWORD would give 65336.
        menu_.show(window_, POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        break;
      }
    }
    return 0;
  }
  // The id is 0 until create has registered it, and message 0 is WM_NULL, which must not pass for
  // a restart of Explorer.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer started again, with an empty notification area.
    if (!removed_) add();
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      // A high word of 0 marks a command from a menu.
      if (HIWORD(wparam) == 0) {
        if (auto id = menu_.item_for_command(LOWORD(wparam)); id && clicks_.menu_item) {
          clicks_.menu_item(*id);
        }
      }
      return 0;
    case WM_ENTERIDLE:
      if (wparam == MSGF_MENU && !menu_observed_) {
        menu_observed_ = true;
        observe_open_menu(window_, menu_.handle());
      }
      return 0;
    case WM_DPICHANGED:
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE: {
      // The shell is told only if the size really changed, as settings changes are frequent and
      // mostly concern other things.
      const int before = icon_size_;
      follow_size();
      if (icon_size_ != before) modify(NIF_ICON);
      break;
    }
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace vantrel::shell

namespace vantrel::shell {

// The cast requires that `app` is a Win32App. On failure the tray is null, no quit step is
// registered, and `error` holds the reason.
std::unique_ptr<PlatformTray> create_platform_tray(App& app, const StatusPicture& picture,
                                                   const std::string& tooltip, TrayClicks clicks,
                                                   std::string* error) {
  std::unique_ptr<NotificationIcon> icon = NotificationIcon::create(
      kAppIdentity.application_id, picture, tooltip, std::move(clicks), error);
  // However the application ends (the quit item, WM_CLOSE from an
  // installer, the session ending), the icon leaves the notification area
  // first. The icon lives as long as the process, in the tray controller.
  if (icon) static_cast<Win32App&>(app).register_quit_step([raw = icon.get()] { raw->withdraw(); });
  return icon;
}

}  // namespace vantrel::shell

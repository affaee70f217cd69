#include "win32_main_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include "win32_text.h"

namespace vantrel::shell {
namespace {

constexpr wchar_t kClassName[] = L"dev.vantrel.tray.main";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExtendedStyle = WS_EX_APPWINDOW;
// The application icon's resource id (vantrel-tray.rc).
constexpr int kApplicationIcon = 1;
// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers lack.
constexpr DWORD kDarkModeAttribute = 20;

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

}  // namespace

SIZE Win32MainWindow::outer_size(int width, int height, UINT dpi) const {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExtendedStyle, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

std::unique_ptr<Win32MainWindow> Win32MainWindow::create(const WindowDefinition& definition,
                                               Handlers handlers, std::string* error) {
  std::unique_ptr<Win32MainWindow> window(new Win32MainWindow(definition, std::move(handlers)));
  HINSTANCE instance = GetModuleHandleW(nullptr);

  // Centred once on the primary monitor's work area, at that monitor's DPI.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(primary, &monitor);
  const RECT work = monitor.rcWork;
  UINT dpi_x = 96, dpi_y = 96;
  if (FAILED(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
  const SIZE size = window->outer_size(definition.width, definition.height, dpi_x);

  window->big_icon_ = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON,
                 GetSystemMetricsForDpi(SM_CXICON, dpi_x), GetSystemMetricsForDpi(SM_CYICON, dpi_x), 0));
  window->small_icon_ = static_cast<HICON>(LoadImageW(
      instance, MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON,
      GetSystemMetricsForDpi(SM_CXSMICON, dpi_x), GetSystemMetricsForDpi(SM_CYSMICON, dpi_x), 0));

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = window->big_icon_;
  window_class.hIconSm = window->small_icon_;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);

  const std::wstring title = vantrel::win32::wide_of(definition.title);
  window->window_ = CreateWindowExW(
      kExtendedStyle, kClassName, title.c_str(), kStyle,
      work.left + ((work.right - work.left) - size.cx) / 2,
      work.top + ((work.bottom - work.top) - size.cy) / 2, size.cx, size.cy, nullptr, nullptr,
      instance, window.get());
  if (!window->window_) {
    if (error) *error = "cannot create the main window: " + vantrel::win32::error_text(GetLastError());
    return nullptr;
  }
  return window;
}

Win32MainWindow::~Win32MainWindow() {
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

void Win32MainWindow::show() {
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
}

void Win32MainWindow::hide() { ShowWindow(window_, SW_HIDE); }

void Win32MainWindow::set_dark_frame(bool dark) {
  const BOOL value = dark ? TRUE : FALSE;
  DwmSetWindowAttribute(window_, kDarkModeAttribute, &value, sizeof value);
}

LRESULT CALLBACK Win32MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32MainWindow*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Win32MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Closing only hides: the page and its state live on.
      hide();
      if (quit_on_close_) quit_on_close_();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = GetDpiForWindow(window_);
      const SIZE minimum = outer_size(definition_.min_width, definition_.min_height, dpi);
      const SIZE maximum = outer_size(definition_.max_width, definition_.min_height, dpi);
      limits->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      limits->ptMaxTrackSize.x = maximum.cx;  // the height is not limited
      limits->ptMaxSize.x = maximum.cx;
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (handlers_.resized) handlers_.resized();
      return 0;
    case WM_SHOWWINDOW:
      if (handlers_.visibility) handlers_.visibility(wparam != FALSE);
      break;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && handlers_.activated) handlers_.activated();
      break;
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      if (handlers_.settings_changed) handlers_.settings_changed();
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace vantrel::shell

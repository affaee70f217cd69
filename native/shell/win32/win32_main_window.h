#pragma once
// The main window on Windows (main_window.h), from the window definition:
// decorated, sized in logical pixels at the DPI of the monitor it is on
// (per-monitor v2, from the manifest), created hidden and centred once on the
// primary monitor's work area, kept between its minimum and maximum size. A
// close request (title bar, Alt+F4, the system menu) hides it; it has a
// taskbar button while shown, a dark title bar when the system's apps are
// dark, and the application icon.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app_config.h"
#include "main_window.h"

namespace vantrel::shell {

class Win32MainWindow final : public MainWindow {
 public:
  struct Handlers {
    std::function<void()> resized;           // the client area changed size
    std::function<void(bool)> visibility;    // shown or hidden
    std::function<void()> activated;         // became the active window
    std::function<void()> settings_changed;  // WM_SETTINGCHANGE, WM_THEMECHANGED
  };

  static std::unique_ptr<Win32MainWindow> create(const WindowDefinition& definition,
                                                 Handlers handlers, std::string* error);
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  HWND handle() const { return window_; }

  // Show, give it the focus at the front, restore it if minimized: each step
  // whatever became of the one before.
  void show() override;
  void set_quit_on_close(std::function<void()> quit) override { quit_on_close_ = std::move(quit); }
  void hide();
  void set_dark_frame(bool dark);

 private:
  Win32MainWindow(const WindowDefinition& definition, Handlers handlers)
      : definition_(definition), handlers_(std::move(handlers)) {}
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  // Outer size of a client area of `width` x `height` logical pixels.
  SIZE outer_size(int width, int height, UINT dpi) const;

  WindowDefinition definition_;
  Handlers handlers_;
  std::function<void()> quit_on_close_;
  HWND window_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

}  // namespace vantrel::shell

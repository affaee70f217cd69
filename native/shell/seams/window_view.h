#pragma once
// The web view inside the Windows program's main window, as the application
// sees it: WebView2 in the program, a scripted stand-in in the Windows test
// build. Everything runs on the UI thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "app_config.h"

namespace vantrel::shell {

struct DesktopPreferences {
  bool dark = false;
  bool high_contrast = false;
  bool reduced_motion = false;

  bool operator==(const DesktopPreferences&) const = default;
};

class WindowView {
 public:
  virtual ~WindowView() = default;
  // The window's client area changed size.
  virtual void fit_to_window() = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  // Delivers a named event with a JSON payload to the page.
  virtual void emit(std::string_view event, const std::string& json_payload) = 0;
  virtual void set_preferences(const DesktopPreferences& preferences) = 0;
};

struct WindowViewFailure {
  // No web engine to show the page with: the user must install it.
  bool engine_missing = false;
  std::string description;
};

// Creates the view in `window` (an HWND) and starts loading the page.
// nullptr and `failure` when it cannot even start; a failure after that,
// while the view comes up, goes to `on_failure` (both are fatal).
std::unique_ptr<WindowView> create_window_view(
    App& app, const AppConfig& config, void* window,
    std::function<void(std::string description)> on_failure, WindowViewFailure* failure);

}  // namespace vantrel::shell

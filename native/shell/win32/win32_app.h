#pragma once
// The application on Windows: the single-instance lock and its window, the
// hidden main window with its web view, the tray (set up by the set-up step)
// and the message loop; the App handle handlers and workers reach the shell
// through.
#include <functional>
#include <memory>
#include <string>

#include "app.h"
#include "app_config.h"
#include "win32_main_window.h"
#include "win32_single_instance.h"
#include "window_view.h"

namespace vantrel::shell {

class Win32App final : public App {
 public:
  // The set-up step: runs once on the UI thread after the main window
  // exists. Returns false and fills `error` on a failure, which is fatal.
  using SetupStep = std::function<bool(std::string* error)>;
  // Runs on the UI thread when the application quits, before the windows go
  // (the tray icon leaves here).
  using QuitStep = std::function<void()>;

  Win32App() = default;
  Win32App(const Win32App&) = delete;
  Win32App& operator=(const Win32App&) = delete;

  void register_setup_step(SetupStep step) { setup_step_ = std::move(step); }
  void register_quit_step(QuitStep step) { quit_step_ = std::move(step); }

  // Builds the application from `config` and runs its message loop. A second
  // instance hands over (with `argc` and `argv`) and returns 0 here. Returns the exit status; fatal
  // failures are reported on standard error (and a missing web engine in a
  // message box) first.
  int run(const AppConfig& config, int argc, char** argv);

  void show_main_window() override;
  void emit_to_windows(std::string_view event, std::string json_payload) override;
  void quit() override;

 private:
  void show_now();
  void follow_preferences();
  void end_loop();
  void fail(std::string description);

  const AppConfig* config_ = nullptr;
  SetupStep setup_step_;
  QuitStep quit_step_;
  std::unique_ptr<Win32SingleInstance> instance_;
  std::unique_ptr<Win32MainWindow> main_window_;
  std::unique_ptr<WindowView> view_;
  DesktopPreferences preferences_;
  bool quitting_ = false;
  std::string fatal_error_;
};

}  // namespace vantrel::shell

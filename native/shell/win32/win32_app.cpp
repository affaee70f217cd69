#include "win32_app.h"

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktop_preferences.h"
#include "ui_thread.h"
#include "win32_text.h"

namespace vantrel::shell {
namespace {

constexpr char kRuntimeDownload[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

void tell_engine_missing(const std::string& title, const std::string& description) {
  // The program has no console: standard error is lost unless redirected,
  // so the user is told in a message box too.
  const std::string text =
      "Vantrel needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
      "installed on this computer.\n\nInstall the WebView2 Runtime (the Evergreen "
      "Bootstrapper) from Microsoft:\n" +
      std::string(kRuntimeDownload) + "\nthen start Vantrel again.\n\nDetails: " + description;
  MessageBoxW(nullptr, vantrel::win32::wide_of(text).c_str(), vantrel::win32::wide_of(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

void Win32App::fail(std::string description) {
  if (fatal_error_.empty()) fatal_error_ = std::move(description);
}

int Win32App::run(const AppConfig& config, int argc, char** argv) {
  config_ = &config;
  auto report_fatal = [this] {
    std::fprintf(stderr, "error while running Vantrel tray application: %s\n",
                 fatal_error_.c_str());
    std::fflush(stderr);
    return 1;
  };
  // WebView2 and the shell's dialogs want a single-threaded apartment here.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // A later start only shows the window; its directory and arguments are
  // not used.
  SingleInstance::Claim claim = SingleInstance::claim(
      config.identity.application_id, argc, argv,
      [this](std::string, std::vector<std::string>) { show_now(); });
  switch (claim.outcome) {
    case SingleInstance::Outcome::handed_over:
      if (SUCCEEDED(com)) CoUninitialize();
      return 0;
    case SingleInstance::Outcome::unreachable:
    case SingleInstance::Outcome::unavailable:
      // A live instance holds the lock: a second tray icon is worse than no
      // start at all.
      fail(claim.error);
      return report_fatal();
    case SingleInstance::Outcome::primary:
      // The Windows claim makes a Win32SingleInstance, whose window also
      // takes the installers' WM_CLOSE.
      instance_.reset(static_cast<Win32SingleInstance*>(claim.instance.release()));
      instance_->set_close_handler([this] { quit(); });
      break;
  }

  Win32MainWindow::Handlers window_events;
  window_events.resized = [this] {
    if (view_) view_->fit_to_window();
  };
  window_events.visibility = [this](bool shown) {
    if (view_) view_->set_visible(shown);
  };
  window_events.activated = [this] {
    if (view_) view_->focus();
  };
  window_events.settings_changed = [this] { follow_preferences(); };
  std::string error;
  main_window_ = Win32MainWindow::create(config.main_window, std::move(window_events), &error);
  if (!main_window_) {
    fail(error);
    return report_fatal();
  }
  preferences_ = read_desktop_preferences();
  main_window_->set_dark_frame(preferences_.dark);

  WindowViewFailure failure;
  view_ = create_window_view(
      *this, config, main_window_->handle(),
      [this](std::string description) {
        fail(std::move(description));
        end_loop();
      },
      &failure);
  if (!view_) {
    fail(failure.description);
    if (failure.engine_missing) {
      tell_engine_missing(std::string(config.identity.product_name), failure.description);
    }
    main_window_.reset();
    instance_.reset();
    return report_fatal();
  }
  view_->set_preferences(preferences_);

  if (setup_step_ && !setup_step_(&error)) {
    fail(error);
    end_loop();
  }

  MSG message;
  while (!quitting_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  view_.reset();
  main_window_.reset();
  instance_.reset();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!fatal_error_.empty()) return report_fatal();
  return 0;
}

void Win32App::follow_preferences() {
  const DesktopPreferences now = read_desktop_preferences();
  if (now == preferences_) return;
  preferences_ = now;
  if (main_window_) main_window_->set_dark_frame(now.dark);
  if (view_) view_->set_preferences(now);
}

void Win32App::show_now() {
  if (main_window_) main_window_->show();
}

void Win32App::show_main_window() {
  post_to_ui_thread([this] { show_now(); });
}

void Win32App::emit_to_windows(std::string_view event, std::string json_payload) {
  post_to_ui_thread([this, event = std::string(event), payload = std::move(json_payload)] {
    if (view_) view_->emit(event, payload);
  });
}

void Win32App::quit() {
  post_to_ui_thread([this] { end_loop(); });
}

void Win32App::end_loop() {
  if (quitting_) return;
  quitting_ = true;
  // The tray icon leaves first, so no ghost stays in the notification area.
  if (quit_step_) quit_step_();
  PostQuitMessage(0);
}

}  // namespace vantrel::shell

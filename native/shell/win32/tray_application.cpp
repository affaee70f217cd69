// The tray mode on Windows: start-up in a fixed order, then the message loop
// until quit.
#include "tray_application.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_config.h"
#include "captured_run.h"
#include "presence_directory.h"
#include "presence_watcher.h"
#include "tray_controller.h"
#include "tray_status.h"
#include "win32_app.h"

namespace vantrel::shell {
namespace {

// Tray icon and menu first, then the presence watcher on a thread of its own.
bool set_up(Win32App& app, std::string* error) {
  std::shared_ptr<TrayController> tray = TrayController::create(app, error);
  if (!tray) return false;
  {
    std::lock_guard lock(app.tray_state().lock);
    app.tray_state().tray = std::move(tray);
  }

  std::optional<std::filesystem::path> dir = presence::presence_directory();
  if (!dir) {
    std::fputs("tray: no home dir; presence watcher disabled\n", stderr);
    return true;
  }
  try {
    std::thread([&app, dir = std::move(*dir)] {
      presence::run_presence_watcher(dir, [&app] { refresh_and_broadcast(app); });
    }).detach();
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the presence watcher: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace

int run_tray_application(int, char**) {
  // Never freed: detached refresh and watcher threads hold on to it until
  // the process ends.
  auto& app = *new Win32App;
  app.register_setup_step([&app](std::string* error) { return set_up(app, error); });

  AppConfig config;
  std::string error;
  if (!build_app_config_on_config_thread(config, &error)) {
    std::fprintf(stderr, "error while running Vantrel tray application: %s\n", error.c_str());
    return 1;
  }
  const int status = app.run(config);
  // Refreshes may still be running their CLI: nothing of theirs outlives us.
  end_every_running_cli(std::chrono::seconds(5));
  return status;
}

}  // namespace vantrel::shell

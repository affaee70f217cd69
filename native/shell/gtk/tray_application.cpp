// The tray mode: start-up in a fixed order, then the event loop until quit.
#include "tray_application.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_config.h"
#include "captured_run.h"
#include "posix_cli_environment.h"
#include "gtk_app.h"
#include "presence_directory.h"
#include "presence_watcher.h"
#include "tray_controller.h"
#include "tray_status.h"
#include "web_engine_environment.h"

namespace vantrel::shell {
namespace {

// Tray icon and menu first, then the presence watcher on a thread of its own.
bool set_up(GtkApp& app, std::string* error) {
  std::shared_ptr<TrayIcon> icon = TrayController::create(app, error);
  if (!icon) return false;
  {
    std::lock_guard lock(app.tray_state().lock);
    app.tray_state().tray = std::move(icon);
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
    if (error) *error = std::string("cannot start the presence watcher: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace

int run_tray_application(int argc, char** argv) {
  // Before any thread exists and before WebKit reads it; the CLI's runs get
  // the environment the program was started with.
  leave_out_of_cli_environment(prefer_light_web_engine());
  // The single-instance guard is the application id; it takes effect when
  // the application is built in run(). TrayState starts empty with the App.
  // Never freed: detached refresh and watcher threads hold on to it until
  // the process ends.
  GtkApp& app = *new GtkApp(kAppIdentity.application_id);
  app.register_commands();
  app.register_setup_step([&app](std::string* error) { return set_up(app, error); });
  app.register_window_events();

  AppConfig config;
  std::string error;
  if (!build_app_config_on_config_thread(config, &error)) {
    std::fprintf(stderr, "error while running Vantrel tray application: %s\n", error.c_str());
    return 1;
  }
  const int status = app.run(config, argc, argv);
  // Refreshes may still be running their CLI: nothing of theirs outlives us.
  end_every_running_cli(std::chrono::seconds(5));
  return status;
}

}  // namespace vantrel::shell

// The tray mode: start-up in a fixed order, then the event loop until quit.
#include "tray_application.h"

#include <chrono>
#include <cstdio>

#include "app_config.h"
#include "captured_run.h"
#include "posix_cli_environment.h"
#include "gtk_app.h"
#include "tray_start.h"
#include "web_engine_environment.h"

namespace vantrel::shell {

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
  app.register_setup_step(
      [&app](std::string* error) { return start_tray_and_presence_watcher(app, error); });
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

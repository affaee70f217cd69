// The tray mode: start-up in a fixed order, then the event loop until quit.
#include "tray_application.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app_config.h"
#include "captured_run.h"
#include "posix_cli_environment.h"
#include "gtk_app.h"
#include "restart_in_place.h"
#include "tray_start.h"
#include "web_engine_environment.h"
#include "webkit_launch_abort.h"

namespace vantrel::shell {
namespace {

// A failure that comes back at every start is not got past by starting
// again, but the tray must not end for it either (its icon still tells the
// layer's health): once the restarts come this often, each new image holds
// its page back for a while, so that a loop restarts about once a minute
// instead of once a second. Web processes killed from outside as fast as
// they come (every 0.3 s) cost a restart about every 1.5 s, so a burst of a
// few dozen such deaths is got past at full speed.
constexpr int kRestartLimit = 40;
constexpr std::chrono::minutes kRestartSpan{10};
constexpr std::chrono::minutes kPageHold{1};

GtkApp* running_app = nullptr;

// The web engine is about to end the program (webkit_launch_abort.h): start
// again instead, in this process. On the main thread, inside GLib's logging:
// nothing here may log through GLib.
void restart_instead_of_aborting(const char* message) {
  std::fprintf(stderr, "tray: the web engine gave up: %s\n", message);
  // Runs of the CLI are children the new image would not know.
  end_every_running_cli(std::chrono::seconds(2));
  std::fprintf(stderr, "tray: starting again in place\n");
  const std::string error = restart_in_place(running_app->mark_for_restart(), web_engine_variables());
  std::fprintf(stderr, "tray: cannot start again: %s\n", error.c_str());
}

}  // namespace

int run_tray_application(int argc, char** argv) {
  prepare_for_restart(argc, argv);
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
  running_app = &app;
  on_web_process_launch_abort(&restart_instead_of_aborting);
  if (restarted_too_often(kRestartLimit, kRestartSpan)) {
    std::fprintf(stderr,
                 "tray: the web engine failed %d times within %lld minutes; the page waits %lld "
                 "seconds before it loads again\n",
                 kRestartLimit, static_cast<long long>(kRestartSpan.count()),
                 static_cast<long long>(std::chrono::seconds(kPageHold).count()));
    app.hold_page(kPageHold);
  }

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

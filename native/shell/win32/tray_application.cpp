// The tray mode on Windows: start-up in a fixed order, then the message loop
// until quit.
#include "tray_application.h"

#include <windows.h>
#include <shobjidl.h>

#include <chrono>
#include <cstdio>

#include "app_config.h"
#include "captured_run.h"
#include "tray_start.h"
#include "win32_app.h"
#include "win32_text.h"

namespace vantrel::shell {

int run_tray_application(int argc, char** argv) {
  // Before any window exists: the taskbar groups the window with the
  // Start-menu shortcut, which carries the same id.
  SetCurrentProcessExplicitAppUserModelID(
      vantrel::win32::wide_of(kAppIdentity.application_id).c_str());
  // Never freed: detached refresh and watcher threads hold on to it until
  // the process ends.
  auto& app = *new Win32App;
  app.register_setup_step(
      [&app](std::string* error) { return start_tray_and_presence_watcher(app, error); });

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

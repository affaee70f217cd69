#pragma once

namespace vantrel::shell {

// The tray mode: single-instance guard, hidden main window, tray icon,
// presence watcher, event loop. Returns the process's exit status.
int run_tray_application(int argc, char** argv);

}  // namespace vantrel::shell

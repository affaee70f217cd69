#pragma once
// The application handle every handler and worker reaches the shell through.
// It lives for the whole process; pass it by reference.
#include <string>
#include <string_view>

#include "tray_state.h"

namespace vantrel::shell {

class App {
 public:
  virtual ~App() = default;

  TrayState& tray_state() { return tray_state_; }

  // Show, focus and restore the main window. Any thread; carried out on the
  // main thread.
  virtual void show_main_window() = 0;

  // Emit a named event with a JSON payload to every window's page. Any
  // thread; failures are ignored.
  virtual void emit_to_windows(std::string_view event, std::string json_payload) = 0;

  // End the event loop (the tray's quit item). Main thread.
  virtual void quit() = 0;

  // Whether the tray icon is shown anywhere. Only while the program knows
  // that it is not (`none`) does closing the main window quit: nothing would
  // be left to bring it back by. While it cannot tell (`unknown`: the
  // watcher has not answered yet, a panel is restarting) a close hides, as
  // with an icon. The first answer at start being `none` shows the window,
  // so that a start is never invisible. Main thread.
  enum class TrayPresence { unknown, shown, none };
  virtual void set_tray_presence(TrayPresence presence) { (void)presence; }

  // The tray has come up: registered with the StatusNotifierWatcher (which
  // answered, either way), or there is none to register with. The page, which
  // starts WebKit's processes, is loaded then (or a moment after start if the
  // watcher is slow to answer), so that they do not slow the icon's
  // appearance. Main thread; later calls change nothing.
  virtual void tray_ready() {}

 private:
  TrayState tray_state_;
};

}  // namespace vantrel::shell

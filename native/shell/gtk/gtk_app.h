#pragma once
// The application on GTK: a GtkApplication keyed by the application id (the
// single-instance guard, with the lock of single_instance.h when there is no
// session bus), the hidden main window with its web view (the page loads once the
// tray is up), and the App handle that
// handlers and workers reach the shell through.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app.h"
#include "app_config.h"
#include "bridge_dispatch.h"
#include "desktop_appearance.h"
#include "gtk_main_window.h"
#include "restart_in_place.h"
#include "single_instance.h"
#include "ui_thread.h"
#include "webkit_view_host.h"

namespace vantrel::shell {

class GtkApp final : public App {
 public:
  // The set-up step: runs once on the main thread after the main window
  // exists. Returns false and fills `error` on a failure, which is fatal.
  using SetupStep = std::function<bool(std::string* error)>;

  explicit GtkApp(std::string_view application_id);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  void register_commands();
  void register_setup_step(SetupStep step) { setup_step_ = std::move(step); }
  void register_window_events() { hide_on_close_ = true; }

  // Builds the application from `config` and runs its event loop. A second
  // instance hands over and returns 0 here. Returns the exit status; fatal
  // failures are reported on standard error first.
  int run(const AppConfig& config, int argc, char** argv);

  // For a restart in place (restart_in_place.h): what the new image is to
  // know of this one. Keeps the instance lock open across the exec.
  RestartMark mark_for_restart();
  // The page (and with it the web engine's processes) is not loaded before
  // `span` from now has passed; a window shown meanwhile is empty.
  void hold_page(std::chrono::milliseconds span);

  void show_main_window() override;
  void emit_to_windows(std::string_view event, std::string json_payload) override;
  void quit() override;
  void set_tray_presence(TrayPresence presence) override;
  void tray_ready() override;

 private:
  static gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  // A second start that could not reach the running instance on the bus
  // (it was restarting in place): the lock's hand-over instead. The exit
  // status; `failure` is reported when that fails too.
  int hand_over_through_lock(int argc, char** argv, const std::string& failure);
  // Once: the main window when the loop runs, then the set-up step.
  void start();
  void apply_close_behaviour();
  bool create_main_window(std::string* error);
  // The web view and its page in the main window; once, main thread.
  void load_page();
  void fail(std::string description);

  GtkApplication* application_;
  const AppConfig* config_ = nullptr;
  std::unique_ptr<BridgeDispatcher> bridge_;
  SetupStep setup_step_;
  bool commands_registered_ = false;
  bool hide_on_close_ = false;
  bool started_ = false;
  bool show_pending_ = false;  // between a show's request and the window on screen
  TrayPresence tray_presence_ = TrayPresence::unknown;  // a close hides until `none`
  bool tray_answered_ = false;  // the tray has said `shown` or `none` once
  UiTimer page_timer_;          // loads the page if the tray is slow to come up, or after a hold
  gint64 page_held_until_ = 0;  // on GLib's monotonic clock; see hold_page()
  std::unique_ptr<WebKitViewHost> page_;  // outlives the window that shows it
  std::unique_ptr<GtkMainWindow> main_window_;
  std::unique_ptr<DesktopAppearance> appearance_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::string fatal_error_;
};

}  // namespace vantrel::shell

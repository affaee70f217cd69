#include "gtk_app.h"

#include <glib-unix.h>

#include <csignal>

#include <cstdio>

#include "posix_single_instance.h"
#include "ui_thread.h"

namespace vantrel::shell {
namespace {

// How long the page waits for the tray to come up before it loads anyway:
// long enough for a watcher that answers at all, short enough that a wedged
// one does not keep the window empty.
constexpr std::chrono::milliseconds kPageWaitsForTray{1000};

std::string no_display_description() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  std::string description = "no display could be opened (";
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    description += "neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else {
    if (x11 && *x11) description += std::string("DISPLAY=") + x11;
    if (wayland && *wayland) {
      description += std::string(x11 && *x11 ? ", " : "") + "WAYLAND_DISPLAY=" + wayland;
    }
  }
  return description + ")";
}

// A running instance that holds the application's name or its lock but does
// not answer: say what the user can do about it.
std::string hung_instance_description(const std::string& what) {
  return what +
         ". Vantrel is already running but does not answer; if it has stopped responding, end "
         "it (its process id is shown by `pgrep -a vantrel-tray`; end it with `kill` and that "
         "number) and start Vantrel again";
}

}  // namespace

GtkApp::GtkApp(std::string_view application_id)
    : application_(gtk_application_new(
          std::string(application_id).c_str(),
          // A start that holds the lock (one restarted in place) may take
          // the name from a second start that took it meanwhile.
          GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_ALLOW_REPLACEMENT))) {}

GtkApp::~GtkApp() {
  single_instance_.reset();
  main_window_.reset();
  g_object_unref(application_);
}

void GtkApp::register_commands() { commands_registered_ = true; }

void GtkApp::fail(std::string description) {
  if (fatal_error_.empty()) fatal_error_ = std::move(description);
}

int GtkApp::run(const AppConfig& config, int argc, char** argv) {
  config_ = &config;
  if (commands_registered_) {
    bridge_ = std::make_unique<BridgeDispatcher>(*this, std::string(config.capability.origin));
  }
  auto report_fatal = [this] {
    std::fprintf(stderr, "error while running Vantrel tray application: %s\n",
                 fatal_error_.c_str());
    return 1;
  };

  // The program name is what desktops match windows and icons to their menu
  // entry by (the Wayland app_id, the X11 WM_CLASS): the application id,
  // which the desktop entry is named after, not the executable's name.
  g_set_prgname(std::string(config.identity.application_id).c_str());
  g_set_application_name(std::string(config.identity.product_name).c_str());
  // GTK would print its own "cannot open display" and exit from inside the
  // application's start-up; say what failed in the program's own words.
  if (!gtk_init_check(nullptr, nullptr)) {
    fail(no_display_description());
    return report_fatal();
  }
  // Arguments are not options: GLib would honour its own (--help,
  // --gapplication-service, --gapplication-app-id=...) and GTK its
  // (--display, ...). Hand them nothing but the program's name.
  (void)argc;
  char* program_only[] = {argv[0], nullptr};
  constexpr int kProgramOnly = 1;

  // Restarted in place: this process holds the instance lock, so a holder of
  // the name can only be a second start that came while it restarted (and
  // now waits on the lock for this one), or the old image's connection that
  // the bus has not yet dropped.
  if (restart_mark().restarted) {
    g_application_set_flags(G_APPLICATION(application_),
                            GApplicationFlags(g_application_get_flags(G_APPLICATION(application_)) |
                                              G_APPLICATION_REPLACE));
  }
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    // The name is taken and its owner does not answer: a hung first start.
    const bool no_answer = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
    // Or its owner left the bus while this start asked it (it was
    // restarting in place): the lock reaches the instance still.
    const bool owner_left = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    const std::string what = error ? error->message : "cannot register the application";
    g_clear_error(&error);
    if (owner_left) return hand_over_through_lock(argc, argv, hung_instance_description(what));
    fail(no_answer ? hung_instance_description(what) : what);
    return report_fatal();
  }
  // A second start: GApplication forwards the command line to the running
  // instance, whose handler shows the window, and returns its answer (0).
  // Anything else is a failure to reach it (it was restarting in place and
  // its connection went away): the lock reaches it still.
  if (g_application_get_is_remote(G_APPLICATION(application_))) {
    const int status = g_application_run(G_APPLICATION(application_), kProgramOnly, program_only);
    return status == 0 ? 0
                       : hand_over_through_lock(argc, argv,
                                                hung_instance_description(
                                                    "the running instance did not take the start"));
  }

  // Without a reachable session bus every start becomes primary; the lock in
  // the runtime directory catches that case. It is taken with a bus as well:
  // a later start may come without one. A second start's working directory
  // and arguments are not used: it only asks for the window.
  SingleInstance::Claim claim = SingleInstance::claim(
      config.identity.application_id, argc, argv,
      [this](std::string, std::vector<std::string>) { show_main_window(); });
  switch (claim.outcome) {
    case SingleInstance::Outcome::handed_over:
      return 0;
    case SingleInstance::Outcome::unreachable:
      // A live instance holds the lock: a second tray icon is worse than
      // no start at all.
      fail(hung_instance_description(claim.error));
      return report_fatal();
    case SingleInstance::Outcome::primary:
      single_instance_ = std::move(claim.instance);
      break;
    case SingleInstance::Outcome::unavailable:
      // Running without the lock would let the next start without a bus
      // become a second tray: no private place for it, no tray.
      fail("the single-instance lock cannot be taken: " + claim.error);
      return report_fatal();
  }

  // GLib would end the program, silently and with status 0, when the bus
  // drops the application's connection. The instance lock still keeps a
  // second tray away and takes second starts to the window, so carry on and
  // say what was lost.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed",
                     G_CALLBACK(+[](GDBusConnection*, gboolean, GError* error, gpointer) {
                       std::fprintf(stderr,
                                    "tray: lost the application's session bus connection (%s); "
                                    "a second start still reaches this one through its lock\n",
                                    error ? error->message : "closed");
                     }),
                     nullptr);
  }
  // Only a start holding the lock replaces the name, and this one holds it:
  // carry on (GLib would quit), second starts still reach this one.
  g_signal_connect(application_, "name-lost", G_CALLBACK(+[](GApplication*, gpointer) -> gboolean {
                     std::fprintf(stderr, "tray: another process took the application's name on "
                                          "the session bus; a second start still reaches this one "
                                          "through its lock\n");
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);
  // org.freedesktop.Application.Activate (gapplication launch, D-Bus
  // activating launchers): the same as a second start.
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  // Logging out or a kill from a terminal: leave like the quit item does, so
  // the tray icon and the hand-over socket go away with the process.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<GtkApp*>(data)->quit();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  g_application_hold(G_APPLICATION(application_));  // no visible window keeps it alive
  int status = g_application_run(G_APPLICATION(application_), kProgramOnly, program_only);
  main_window_.reset();
  single_instance_.reset();
  if (!fatal_error_.empty()) return report_fatal();
  return status;
}

gint GtkApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    // A second start; its arguments and working directory are not used.
    self->show_main_window();
    return 0;
  }
  self->start();
  // Restarted in place while the window was up: up again.
  if (restart_mark().window_shown) self->show_main_window();
  return 0;
}

int GtkApp::hand_over_through_lock(int argc, char** argv, const std::string& failure) {
  SingleInstance::Claim claim =
      SingleInstance::claim(config_->identity.application_id, argc, argv,
                            [](std::string, std::vector<std::string>) {});
  switch (claim.outcome) {
    case SingleInstance::Outcome::handed_over:
      return 0;
    case SingleInstance::Outcome::primary:
      // The instance is gone after all; this start has no name on the bus
      // to become the tray with.
      std::fprintf(stderr, "error while running Vantrel tray application: the running instance "
                           "ended during this start; start Vantrel again\n");
      return 1;
    case SingleInstance::Outcome::unreachable:
    case SingleInstance::Outcome::unavailable:
      break;
  }
  std::fprintf(stderr, "error while running Vantrel tray application: %s\n", failure.c_str());
  return 1;
}

RestartMark GtkApp::mark_for_restart() {
  RestartMark mark = restart_mark();
  mark.restarted = true;
  mark.window_shown =
      show_pending_ || (main_window_ && gtk_widget_get_visible(GTK_WIDGET(main_window_->window())));
  mark.kept_instance = single_instance_ ? keep_instance_across_exec(*single_instance_) : std::string();
  return mark;
}

void GtkApp::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  self->start();
  self->show_main_window();
}

void GtkApp::start() {
  if (started_) return;
  started_ = true;
  // Once the event loop runs: the window, then the set-up step (the tray).
  // The page follows when the tray is up: its web and network processes
  // would otherwise compete with the tray's start for the processor.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<GtkApp*>(data);
        std::string error;
        if (!app->create_main_window(&error) || (app->setup_step_ && !app->setup_step_(&error))) {
          app->fail(error);
          g_application_quit(G_APPLICATION(app->application_));
          return G_SOURCE_REMOVE;
        }
        if (!app->setup_step_) {
          app->load_page();
        } else if (!app->main_window_->has_content()) {
          app->page_timer_.start(kPageWaitsForTray, [app] { app->load_page(); });
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool GtkApp::create_main_window(std::string* error) {
  main_window_ = GtkMainWindow::create(application_, config_->main_window, hide_on_close_, error);
  if (main_window_) apply_close_behaviour();
  return main_window_ != nullptr;
}

void GtkApp::hold_page(std::chrono::milliseconds span) {
  page_held_until_ = g_get_monotonic_time() + span.count() * 1000;
}

void GtkApp::load_page() {
  if (!main_window_ || main_window_->has_content()) return;
  const gint64 now = g_get_monotonic_time();
  if (now < page_held_until_) {
    // Whatever asked for the page now gets it when the hold is over.
    if (!page_timer_.pending()) {
      page_timer_.start(std::chrono::milliseconds((page_held_until_ - now) / 1000 + 1),
                        [this] { load_page(); });
    }
    return;
  }
  page_timer_.cancel();
  page_ = std::make_unique<WebKitViewHost>(*config_, bridge_.get());
  appearance_ = std::make_unique<DesktopAppearance>(page_->view(), main_window_->window());
  main_window_->set_content(GTK_WIDGET(page_->view()));
  page_->load(config_->start_uri());
}

void GtkApp::tray_ready() {
  // From an idle: whatever the tray's start still has queued (a host reading
  // the item's properties) goes first.
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->load_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkApp::set_tray_presence(TrayPresence presence) {
  tray_presence_ = presence;
  apply_close_behaviour();
  if (presence == TrayPresence::unknown || tray_answered_) return;
  tray_answered_ = true;
  // No icon anywhere from the start: the window is all the user gets, so it
  // is shown rather than leaving a start that seems to do nothing.
  if (presence == TrayPresence::none) show_main_window();
}

void GtkApp::apply_close_behaviour() {
  if (!main_window_) return;
  if (tray_presence_ == TrayPresence::none) {
    main_window_->set_quit_on_close([this] { g_application_quit(G_APPLICATION(application_)); });
  } else {
    main_window_->set_quit_on_close(nullptr);
  }
}

void GtkApp::show_main_window() {
  post_to_ui_thread([this] {
    if (!main_window_) return;
    // Starting the page's web process can restart the program in place; the
    // window is to be shown all the same.
    show_pending_ = true;
    load_page();  // asked for before the tray was up
    main_window_->show();
    show_pending_ = false;
  });
}

void GtkApp::emit_to_windows(std::string_view event, std::string json_payload) {
  post_to_ui_thread([this, message = bridge_event_message(event, json_payload)] {
    if (page_) page_->post_to_page(message);
  });
}

void GtkApp::quit() {
  post_to_ui_thread([this] { g_application_quit(G_APPLICATION(application_)); });
}

}  // namespace vantrel::shell

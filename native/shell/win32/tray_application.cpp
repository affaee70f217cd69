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
#include "notification_icon.h"
#include "presence_directory.h"
#include "presence_watcher.h"
#include "refresh_thread.h"
#include "tray_menu.h"
#include "tray_pictures.h"
#include "tray_status.h"
#include "tray_tooltip.h"
#include "win32_app.h"

namespace vantrel::shell {
namespace {

// What the tray's menu items do. Refresh runs its query on a thread of its
// own: never on the UI thread.
struct TrayActions {
  explicit TrayActions(App& app)
      : app(app),
        refresh([&app] { refresh_and_broadcast(app); },
                [&app](const std::string& why) { broadcast_failed_refresh(app, why); }) {}

  void choose(std::string_view id) {
    if (id == "open") {
      app.show_main_window();
    } else if (id == "refresh") {
      refresh.request();
    } else if (id == kTrayQuitId) {
      app.quit();
    }
    // header, scope_local, scope_federated: nothing.
  }

  App& app;
  RefreshThread refresh;
};

// Tray icon and menu first, then the presence watcher on a thread of its own.
bool set_up(Win32App& app, TrayActions& actions, std::shared_ptr<NotificationIcon>& icon,
            std::string* error) {
  DecodedStatusPicture start = decode_status_picture(vantrel::Health::grey);
  if (!start.picture) {
    *error = "tray: could not decode the start-up picture: " + start.error;
    return false;
  }
  NotificationIcon::Handlers handlers;
  handlers.select = [&app] { app.show_main_window(); };
  handlers.item = [&actions](std::string_view id) { actions.choose(id); };
  icon = NotificationIcon::create(kAppIdentity.application_id, std::move(*start.picture),
                                  std::string(kTrayStartupText), std::move(handlers), error);
  if (!icon) return false;
  {
    std::lock_guard lock(app.tray_state().lock);
    app.tray_state().tray = icon;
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
  // Never freed: detached refresh and watcher threads hold on to them until
  // the process ends.
  auto& app = *new Win32App;
  auto& actions = *new TrayActions(app);
  auto& icon = *new std::shared_ptr<NotificationIcon>;
  app.register_setup_step(
      [&app, &actions, &icon](std::string* error) { return set_up(app, actions, icon, error); });
  app.register_quit_step([&icon] {
    if (icon) icon->remove();
  });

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

#include "tray_start.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "presence_directory.h"
#include "presence_watcher.h"
#include "tray_controller.h"
#include "tray_status.h"

namespace vantrel::shell {

bool start_tray_and_presence_watcher(App& app, std::string* error) {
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

}  // namespace vantrel::shell

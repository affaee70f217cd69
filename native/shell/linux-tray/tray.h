#pragma once
// The tray icon and its menu: built once on the main thread during start-up.
#include <memory>
#include <string>

#include "app.h"
#include "tray_state.h"

namespace vantrel::shell {

// Builds the menu and the icon (a StatusNotifierItem when a watcher is on the
// session bus, else a classic XEmbed icon), wires open / refresh / quit and
// the left click, and shows the grey start-up picture and tooltip. Main
// thread. Returns null and fills `error` when anything cannot be created.
std::shared_ptr<TrayIcon> setup_tray(App& app, std::string* error);

}  // namespace vantrel::shell

#pragma once
// The tray's own start-up step, the same on every platform: the icon and its
// menu first, then the presence watcher on a thread of its own.
#include <string>

#include "app.h"

namespace vantrel::shell {

// Creates the tray controller (and through it the platform's icon), stores it
// in the application's tray state and starts the presence watcher. UI
// thread. Returns false and fills `error` when the icon or the watcher's
// thread cannot be made; a missing home folder only turns the watcher off.
bool start_tray_and_presence_watcher(App& app, std::string* error);

}  // namespace vantrel::shell

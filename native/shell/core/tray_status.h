#pragma once
// Every local agents query that reaches the tray goes through these two.
// Both block for the length of a CLI run: call them on any thread but the
// main one.
#include <string>

#include "agents_result.h"
#include "app.h"

namespace vantrel::shell {

// One local agents query; the tray's picture and tooltip follow its result.
vantrel::AgentsResult query_and_update_tray(App& app);

// query_and_update_tray, then the result to every window as
// "agents-refreshed".
void refresh_and_broadcast(App& app);

// A refresh that could not even start (no thread for it), applied and
// broadcast like any failed one: red, with `why` in the error text. Any
// thread, the main one included.
void broadcast_failed_refresh(App& app, const std::string& why);

}  // namespace vantrel::shell

#pragma once
// The worker pool of the view commands: each platform runs a command away
// from the UI thread and hands its answer back on the UI thread.
#include <functional>

#include "app.h"
#include "bridge_request.h"
#include "view_commands.h"

namespace vantrel::shell {

// Runs answer_blocking_command on a worker thread and hands the answer to
// `done` on the thread that called this one (the main thread).
void run_on_worker(App& app, BridgeRequest request, std::function<void(CommandAnswer)> done);

}  // namespace vantrel::shell

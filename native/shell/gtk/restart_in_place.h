#pragma once
// Restarting the program in place: the same process, with the same id and
// arguments, runs the program anew. For failures the program cannot recover
// from inside but that a fresh start gets past; to anyone watching the
// process (a desktop session, a service manager) the tray never ended.
//
// What the old image hands to the new one travels in the environment and
// is removed from it again first thing: whether the window was shown, the
// instance lock it kept open (so that no second start can become the tray
// in between), and when the recent restarts happened (so that a failure that
// comes back at every start slows down instead of restarting the program
// once a second for ever).
#include <chrono>
#include <string>
#include <vector>

namespace vantrel::shell {

struct RestartMark {
  bool restarted = false;
  bool window_shown = false;
  std::string kept_instance;  // InstanceGuard::adopt's `kept`; empty if none
  std::vector<std::chrono::milliseconds> recent_restarts;  // on the monotonic clock
};

// Copies the arguments and reads (and removes) the mark of a restart. Call
// first thing, before any other thread exists.
void prepare_for_restart(int argc, char** argv);

// What prepare_for_restart() found; `restarted` is false on a first start.
const RestartMark& restart_mark();

// Whether `limit` restarts already happened within `span` before now.
bool restarted_too_often(int limit, std::chrono::milliseconds span);

// Executes the program again in this process. Every child process is ended
// and collected first, and every descriptor but the standard streams and
// `mark.kept_instance`'s closes at the exec (the bus connections close, the
// old image's web processes end). The environment is the program's own
// without `left_out` (variables the program set for itself, which the new
// image would take for the user's), plus `mark`. Returns only if the
// program could not be executed; then the error text.
std::string restart_in_place(const RestartMark& mark, const std::vector<std::string>& left_out);

}  // namespace vantrel::shell

#pragma once
// One bounded run of a program with both output streams captured: the
// procedure behind the agents query and the plain run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantrel {

inline constexpr int cli_time_limit_seconds = 30;
inline constexpr std::size_t cli_stdout_cap = 8388608;  // 8 MiB
inline constexpr std::size_t cli_stderr_cap = 262144;   // 256 KiB

// The fixed limits of every CLI run. Only tests pass other values.
struct RunLimits {
  // The run is stopped once the elapsed time in whole seconds exceeds
  // `time_limit` minus one second.
  std::chrono::seconds time_limit{cli_time_limit_seconds};
  std::chrono::milliseconds poll_interval{25};
  std::size_t stdout_cap = cli_stdout_cap;
  std::size_t stderr_cap = cli_stderr_cap;
  std::size_t read_chunk = 8192;
  // How long to wait, per stream, for a reader to hand over once the child
  // has ended.
  std::chrono::milliseconds handover_wait{2000};
};

struct RunCompleted {
  std::string stdout_bytes;
  bool stdout_truncated = false;
  std::string stderr_bytes;
  bool stderr_truncated = false;
  // A child ended by a signal reports 128 + the signal number, as shells do.
  std::int32_t exit_code = 0;
};

struct RunLaunchFailure {
  std::string error;  // the platform's description
};

struct RunTimedOut {};

using RunOutcome = std::variant<RunCompleted, RunLaunchFailure, RunTimedOut>;

// Starts `program` with `args` (never through a shell), stdin from the null
// device, in a process group of its own; reads both streams under their caps
// while waiting at most the time limit; then kills the whole group and every
// other process that descended from the child (also those that left the
// group), and reaps the child, however the run ended. When it returns, the
// run's reader threads have ended (unless one did not hand over in time)
// and its descriptors are closed. Blocks the calling thread throughout.
// A bare program name (no slash) is looked up on the PATH; any other is
// started as the path it is.
// Throws only when a reader thread cannot be started (the child is killed
// and reaped first).
RunOutcome run_captured(const std::string& program, const std::vector<std::string>& args,
                        const RunLimits& limits = {});

// Once at process start, before any run: undoes what a parent may have left
// that would keep runs from learning how their program ended (an ignored
// SIGCHLD makes the kernel reap children unasked).
void prepare_process_for_cli_runs();

// At quit: ends every run in progress together with everything its program
// started, waiting at most `limit` for that. The runs themselves then end as
// if their program had been killed.
void end_every_running_cli(std::chrono::milliseconds limit);

}  // namespace vantrel

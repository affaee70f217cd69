#include "captured_run.h"

#include <future>
#include <thread>

#include "child_process.h"

namespace vantrel {

namespace {

struct Capture {
  std::string bytes;
  bool truncated = false;
};

// Reads to the end of the stream, keeping the first `cap` bytes. What comes
// after the cap is still read and dropped, so that the child never blocks on
// a full pipe and can finish.
Capture read_capped(OutputPipe& pipe, std::size_t cap, std::size_t chunk) {
  Capture capture;
  std::string buffer(chunk, '\0');
  while (std::size_t n = pipe.read(buffer.data(), buffer.size())) {
    const std::size_t room = cap - capture.bytes.size();
    if (n > room) capture.truncated = true;
    capture.bytes.append(buffer.data(), std::min(n, room));
  }
  return capture;
}

// One reader thread and its one-shot hand-over.
class StreamReader {
 public:
  StreamReader(OutputPipe pipe, std::size_t cap, std::size_t chunk) {
    std::promise<Capture> handover;
    result_ = handover.get_future();
    thread_ = std::thread([pipe = std::move(pipe), handover = std::move(handover), cap,
                           chunk]() mutable {
      try {
        Capture capture = read_capped(pipe, cap, chunk);
        pipe.close();
        handover.set_value(std::move(capture));
      } catch (...) {
        // Dropping the promise unset tells the collector nothing came.
      }
    });
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // A reader still running here can only be one whose collection was cut
  // short; it owns everything it uses and ends when its pipe closes.
  ~StreamReader() {
    if (thread_.joinable()) thread_.detach();
  }

  // The capture, or an empty truncated one when the reader did not hand
  // over within `wait` (so partial output is never mistaken for all of it).
  Capture collect(std::chrono::milliseconds wait) {
    if (result_.wait_for(wait) != std::future_status::ready) return {{}, true};
    thread_.join();
    try {
      return result_.get();
    } catch (...) {
      return {{}, true};
    }
  }

 private:
  std::future<Capture> result_;
  std::thread thread_;
};

}  // namespace

RunOutcome run_captured(const std::string& program, const std::vector<std::string>& args,
                        const RunLimits& limits) {
  auto started = ChildProcess::start(program, args);
  if (auto* error = std::get_if<std::string>(&started)) return RunLaunchFailure{std::move(*error)};
  auto& [child, stdout_pipe, stderr_pipe] = std::get<ChildProcess::Started>(started);

  // Should a reader fail to start, the exception leaves through here and the
  // child's destructor kills its group and reaps it.
  StreamReader out(std::move(stdout_pipe), limits.stdout_cap, limits.read_chunk);
  StreamReader err(std::move(stderr_pipe), limits.stderr_cap, limits.read_chunk);

  const auto start = std::chrono::steady_clock::now();
  ChildState state;
  bool timed_out = false;
  for (;;) {
    state = child.state();
    if (!std::holds_alternative<ChildRunning>(state)) break;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - start);
    if (elapsed > limits.time_limit - std::chrono::seconds(1)) {
      timed_out = true;
      break;
    }
    child.wait_for_exit(limits.poll_interval);
  }

  // Every run ends with the kill of the whole group, so nothing the CLI
  // started outlives it, and with the reaping of the child.
  const std::optional<std::string> end_failure = child.end_and_reap();

  Capture out_capture = out.collect(limits.handover_wait);
  Capture err_capture = err.collect(limits.handover_wait);

  if (end_failure) return RunLaunchFailure{*end_failure};
  if (auto* failed = std::get_if<ChildQueryFailed>(&state)) return RunLaunchFailure{failed->error};
  if (timed_out) return RunTimedOut{};
  return RunCompleted{std::move(out_capture.bytes), out_capture.truncated,
                      std::move(err_capture.bytes), err_capture.truncated,
                      std::get<ChildExited>(state).exit_code};
}

}  // namespace vantrel

#pragma once
// A child process in a process group of its own, with its standard output
// and standard error on pipes: the platform half of captured_run.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel {

// The read end of one of the child's output pipes.
class OutputPipe {
 public:
  OutputPipe() = default;
  explicit OutputPipe(std::intptr_t handle) : handle_(handle) {}
  OutputPipe(OutputPipe&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  OutputPipe& operator=(OutputPipe&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  ~OutputPipe() { close(); }

  // Bytes read into `buffer` (blocking); 0 at the end of the stream or on a
  // read error, which also ends the reading. Both are the platform's.
  std::size_t read(char* buffer, std::size_t size);
  void close();

 private:
  std::intptr_t handle_ = -1;
};

struct ChildRunning {};
struct ChildExited {
  std::int32_t exit_code;
};
struct ChildQueryFailed {
  std::string error;
};
using ChildState = std::variant<ChildRunning, ChildExited, ChildQueryFailed>;

class ChildProcess {
 public:
  struct Started;
  // Starts the child; the error text of the platform on failure.
  static std::variant<Started, std::string> start(const std::string& program,
                                                  const std::vector<std::string>& args);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  // Ends and reaps the child if end_and_reap() has not run yet.
  ~ChildProcess();

  // Whether the child has ended, without blocking and without reaping it (so
  // its process group stays valid for the final kill).
  ChildState state();
  // Sleeps up to `limit`, waking at once when the child ends.
  void wait_for_exit(std::chrono::milliseconds limit);
  // Kills the whole process group, then the child, then waits for the child
  // to end and reaps it. Whatever the child did to the platform's machinery
  // (on Linux, stopped or killed its keeper), this returns and nothing of
  // the child is left running. The error text when the group cannot be
  // killed or the child cannot be waited for.
  std::optional<std::string> end_and_reap();

  struct Native;

 private:
  explicit ChildProcess(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

struct ChildProcess::Started {
  ChildProcess child;
  OutputPipe stdout_pipe;
  OutputPipe stderr_pipe;
};

}  // namespace vantrel

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "fixture_platform.h"

extern char** environ;

namespace vantrel::fixture {

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

void use_binary_streams() {}

std::variant<std::int64_t, std::string> start_sleeping_copy(const std::string& seconds, bool) {
  std::string self = "/proc/self/exe", sleep_switch = "--sleep", duration = seconds;
  char* argv[] = {self.data(), sleep_switch.data(), duration.data(), nullptr};
  pid_t pid = -1;
  // Same process group and the inherited standard streams.
  const int error = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return std::generic_category().message(error);
  return static_cast<std::int64_t>(pid);
}

std::optional<std::string> signal_parent(const std::string& signal) {
  int number = 0;
  if (signal == "STOP") number = SIGSTOP;
  else if (signal == "KILL") number = SIGKILL;
  else return "unknown signal " + signal;
  if (::kill(::getppid(), number) != 0) return std::generic_category().message(errno);
  return std::nullopt;
}

std::optional<std::string> leave_session() {
  if (::setsid() < 0) return std::generic_category().message(errno);
  return std::nullopt;
}

std::string process_ids() { return std::to_string(::getpid()) + " " + std::to_string(::getppid()); }

void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace vantrel::fixture

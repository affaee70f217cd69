// Child processes on Linux: posix_spawn into a new process group, pipes
// that are close-on-exec, a pidfd to notice the exit at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace vantrel {

namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

// Closes the descriptor once; a failed close is not retried, since on Linux
// the descriptor is gone even when close reports EINTR.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose ends are close-on-exec from the start, so that a run started
// concurrently on another thread never inherits them (which would keep this
// run's readers waiting for an end of stream). Both ends are kept above the
// standard descriptors, so that the child's dup2 always copies (and thereby
// drops close-on-exec).
bool make_pipe(int fds[2], int& error) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      error = errno;
      close_fd(fds[0]);
      close_fd(fds[1]);
      return false;
    }
    ::close(fds[i]);
    fds[i] = moved;
  }
  return true;
}

std::int32_t exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;  // killed or dumped by a signal
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

struct ChildProcess::Native {
  pid_t pid = -1;
  int pidfd = -1;  // -1 on kernels without pidfds: the wait then sleeps
  bool reaped = false;

  ~Native() { close_fd(pidfd); }
};

OutputPipe::OutputPipe(OutputPipe&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputPipe::~OutputPipe() { close(); }

std::size_t OutputPipe::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void OutputPipe::close() {
  int fd = static_cast<int>(handle_);
  close_fd(fd);
  handle_ = -1;
}

std::variant<ChildProcess::Started, std::string> ChildProcess::start(
    const std::string& program, const std::vector<std::string>& args) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int error = 0;
  if (!make_pipe(out, error)) return error_text(error);
  if (!make_pipe(err, error)) {
    close_fd(out[0]);
    close_fd(out[1]);
    return error_text(error);
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // The child joins a new group of its own before exec, so nothing it starts
  // can escape the kill at the end of the run. It also starts with the
  // default signal dispositions and no blocked signals, whatever this
  // process (the GUI toolkit, a self-test ignoring SIGPIPE) has set up.
  sigset_t no_signals, defaults;
  sigemptyset(&no_signals);
  sigemptyset(&defaults);
  for (int sig = 1; sig < 32; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  }
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The p variant: the bare program name is looked up on the PATH.
  const int spawn_error = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(out[1]);
  close_fd(err[1]);
  if (spawn_error != 0) {
    close_fd(out[0]);
    close_fd(err[0]);
    return error_text(spawn_error);
  }

  auto native = std::make_unique<Native>();
  native->pid = pid;
  // The child is ours and not yet reaped, so the pid cannot have been reused.
  native->pidfd = open_pidfd(pid);
  return Started{ChildProcess(std::move(native)), OutputPipe(out[0]), OutputPipe(err[0])};
}

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (native_ && !native_->reaped) end_and_reap();
}

ChildState ChildProcess::state() {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves the child a zombie: its pid, and with it the process
  // group id, stays reserved until the group has been killed.
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(native_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return ChildQueryFailed{error_text(errno)};
  }
  if (info.si_pid == 0) return ChildRunning{};
  return ChildExited{exit_code_of(info)};
}

void ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (native_->pidfd < 0) {
    std::this_thread::sleep_for(limit);
    return;
  }
  pollfd pfd{native_->pidfd, POLLIN, 0};
  ::poll(&pfd, 1, static_cast<int>(limit.count()));  // EINTR: the caller checks again
}

std::optional<std::string> ChildProcess::end_and_reap() {
  std::optional<std::string> failure;
  // The group first: it holds whatever the child started. ESRCH means that
  // nothing is left in it (the child moved itself to another group).
  if (::kill(-native_->pid, SIGKILL) != 0 && errno != ESRCH) failure = error_text(errno);
  ::kill(native_->pid, SIGKILL);  // it may have ended already
  int status = 0;
  for (;;) {
    if (::waitpid(native_->pid, &status, 0) >= 0) break;
    if (errno != EINTR) {
      if (!failure) failure = error_text(errno);
      break;
    }
  }
  native_->reaped = true;
  close_fd(native_->pidfd);
  return failure;
}

}  // namespace vantrel

// Child processes on Linux, each under a keeper of its own.
//
// A process group alone cannot hold everything a CLI starts: a descendant
// that calls setsid() leaves the group, escapes its kill and, holding the
// output pipes, keeps the run's readers waiting (where the kernel takes the
// filter of linux_group_confinement.h, that call does nothing, but a run
// does not depend on it while its keeper lives). So every run gets a keeper:
// a forked copy of this process that never execs, makes itself a child
// subreaper, and starts the CLI as its own child. Whatever descends from the
// CLI and loses its parent is re-parented to that keeper, not to init and
// not to the tray, so at the end of the run the keeper can name every
// process left of the run (its children list) and end them all, down to
// the last one, before it exits itself.
//
// Why a keeper per run rather than the tray itself as the subreaper: the
// tray has other children (the web view's helper processes, whatever the
// desktop starts for a link the user opens), and orphans re-parented to
// the tray carry no mark of the run they came from. Per run, everything the
// keeper adopts is that run's by construction, and nothing else is touched.
//
// Between the tray and a keeper run three pipes: the CLI's two output pipes
// (read by the tray's reader threads), a status pipe on which the keeper
// reports fixed-size records (the CLI started or could not, the CLI's exit,
// the end of the run), and a control pipe whose closing (or one byte on it)
// tells the keeper to end the run. If the tray dies, the control pipe
// closes too, so a run never outlives the tray either.
//
// The CLI can reach its keeper (it is the CLI's parent, of the same user),
// and the tray does not rely on it answering. A keeper that is stopped, or
// that has not ended the run a while after being told to, is taken over:
// the tray stops it, kills the CLI's group and every process the keeper
// holds, then kills the keeper. A keeper that is killed takes the CLI with
// it (the CLI's parent-death signal), and the tray kills the CLI's group
// itself, since nothing else is left to do so. The tray learns the CLI's
// process id from the CLI's own process, before it execs, for that. That
// kill reaches every descendant: none can leave the group
// (linux_group_confinement.h), so those that passed to init with the
// keeper's death are still in it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "captured_run.h"
#include "child_process.h"
#include "linux_group_confinement.h"
#include "posix_cli_environment.h"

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
// concurrently on another thread never inherits them.
bool make_pipe(int fds[2], int& error) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  return true;
}

std::int32_t exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;  // killed or dumped by a signal
}

// What a keeper reports on the status pipe. Records are smaller than
// PIPE_BUF, so each is written and read whole.
struct KeeperRecord {
  enum Kind : std::int32_t {
    forked,         // value: the CLI's pid; sent by the CLI's process before its exec
    started,        // the CLI runs
    launch_failed,  // value: errno of the keeper's fork or of the CLI's exec
    exited,         // value: the CLI's exit code
    query_failed,   // value: errno of the keeper's wait
    ended,          // value: errno of the group kill, or 0
  } kind;
  std::int32_t value;
};

// ---------------------------------------------------------------------------
// The keeper and the CLI child. Both run in a fork of a multi-threaded
// process, so from here to the exec or the _exit only async-signal-safe
// calls are made: no allocation, no locks, no C++ library.

// The keeper's descriptors, moved to fixed numbers right after the fork.
constexpr int keeper_status_fd = 3;
constexpr int keeper_control_fd = 4;
constexpr int keeper_stdout_fd = 5;
constexpr int keeper_stderr_fd = 6;
constexpr int keeper_first_free_fd = 7;

struct KeeperPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  bool search_path;  // a bare name: looked up on the PATH
  int status_fd, control_fd, stdout_fd, stderr_fd;
  int fd_limit;  // for closing the rest where close_range is missing
};

void close_from(int first, int limit) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

void report(KeeperRecord::Kind kind, int value) {
  const KeeperRecord record{kind, value};
  while (::write(keeper_status_fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

// The same as fork(), without the library's fork handlers, which must not
// run again in a forked child of a multi-threaded process.
pid_t raw_fork() { return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }

[[noreturn]] void exec_cli(const KeeperPlan& plan, int exec_error_fd, pid_t keeper) {
  ::setpgid(0, 0);
  // A CLI that kills its keeper dies with it instead of running on unseen.
  // The parent is checked after the call: a keeper that died before it
  // sends no signal.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::getppid() != keeper) ::_exit(127);
  // Its descendants cannot leave the group, so the group kill reaches all
  // of them even when the keeper is gone. Without the filter (an old
  // kernel) the keeper alone holds them, as long as it lives.
  confine_to_process_group();
  // Before any code of the CLI runs, so that the tray knows its group even
  // if the CLI stops or kills the keeper at once.
  report(KeeperRecord::forked, ::getpid());
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != STDIN_FILENO) {
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
  }
  ::dup2(keeper_stdout_fd, STDOUT_FILENO);
  ::dup2(keeper_stderr_fd, STDERR_FILENO);
  for (int fd = keeper_status_fd; fd < keeper_first_free_fd; ++fd) ::close(fd);
  // The CLI starts with default signal dispositions and nothing blocked,
  // whatever this process (the GUI toolkit, a self-test) has set up.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < 32; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.search_path) {
    ::execvpe(plan.program, plan.argv, plan.envp);
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
  }
  const int error = errno;
  while (::write(exec_error_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// SIGKILL for every current child of the keeper. Returns how many it could
// signal, or -1 when the kernel cannot list them.
int kill_children() {
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int signalled = 0;
  auto kill_one = [&signalled](long pid) {
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++signalled;
  };
  char buffer[4096];
  long pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        kill_one(pid);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) kill_one(pid);
  ::close(fd);
  return signalled;
}

// Ends every process the keeper has or will adopt: each round kills all
// current children, then reaps one; a killed child's own children come to
// the keeper and are killed in the next round. Done when none is left, or
// when none of those left can be signalled (a program that changed its
// user): the run does not wait for what it cannot end.
void end_all_descendants() {
  for (;;) {
    if (kill_children() <= 0) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return;
    }
    if (::waitpid(-1, nullptr, 0) < 0 && errno != EINTR) return;  // ECHILD: all gone
  }
}

[[noreturn]] void run_keeper(const KeeperPlan& plan) {
  // None of the tray's signal handlers may run here (one writing to a
  // descriptor number the keeper now uses for something else would corrupt
  // it). Signals meant for the tray's process group, which the keeper is
  // still in, are ignored: the keeper ends by its control pipe, which also
  // closes when the tray ends however it does. SIGCHLD stays default, so
  // that children stay waitable.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  for (int sig = 1; sig < 32; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    const bool ignored = sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT || sig == SIGPIPE;
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  // Move the four descriptors to fixed numbers (through free ones above,
  // so that none is overwritten before it is moved), and drop every other
  // descriptor this process holds: the keeper never execs, so close-on-exec
  // would not keep other runs' pipes out of it.
  int moved[4] = {plan.status_fd, plan.control_fd, plan.stdout_fd, plan.stderr_fd};
  for (int& fd : moved) fd = ::fcntl(fd, F_DUPFD, 16);
  for (int i = 0; i < 4; ++i) {
    if (moved[i] < 0 || ::dup2(moved[i], keeper_status_fd + i) < 0) ::_exit(126);
  }
  close_from(keeper_first_free_fd, plan.fd_limit);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Orphans among the CLI's descendants come to the keeper.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    report(KeeperRecord::launch_failed, errno);
    ::_exit(1);
  }

  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    report(KeeperRecord::launch_failed, errno);
    ::_exit(1);
  }
  const pid_t keeper = ::getpid();
  const pid_t cli = raw_fork();
  if (cli < 0) {
    report(KeeperRecord::launch_failed, errno);
    ::_exit(1);
  }
  if (cli == 0) {
    ::close(exec_pipe[0]);
    exec_cli(plan, exec_pipe[1], keeper);
  }
  // Also from this side, so that the group exists whichever process runs
  // first (an EACCES after the exec means the child has set it already).
  ::setpgid(cli, cli);
  ::close(exec_pipe[1]);
  ::close(keeper_stdout_fd);
  ::close(keeper_stderr_fd);

  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(exec_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(exec_pipe[0]);
  if (got == sizeof exec_error) {
    ::waitpid(cli, nullptr, 0);
    report(KeeperRecord::launch_failed, exec_error);
    ::_exit(1);
  }
  report(KeeperRecord::started, 0);

  // Until the tray ends the run: tell it once when the CLI has exited. The
  // CLI is left a zombie (WNOWAIT), so its pid, and with it its process
  // group id, stays reserved for the kill at the end.
  bool exit_reported = false;
  for (;;) {
    if (!exit_reported) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      if (::waitid(P_PID, static_cast<id_t>(cli), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid != 0) {
          report(KeeperRecord::exited, exit_code_of(info));
          exit_reported = true;
        }
      } else if (errno != EINTR) {
        report(KeeperRecord::query_failed, errno);
        exit_reported = true;
      }
    }
    pollfd control{keeper_control_fd, POLLIN, 0};
    // While the CLI runs, look at it every few milliseconds; afterwards
    // there is nothing to do but wait for the end of the run.
    if (::poll(&control, 1, exit_reported ? -1 : 10) > 0) break;
  }

  // The end of the run: the CLI's group first (it holds whatever the CLI
  // started and did not move), then everything adopted, one by one.
  int group_error = 0;
  if (::kill(-cli, SIGKILL) != 0 && errno != ESRCH) group_error = errno;
  ::kill(cli, SIGKILL);
  if (!exit_reported) {
    // Ended before it exited (time-out, quit): the run learns how.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(cli), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
    }
    if (rc == 0) report(KeeperRecord::exited, exit_code_of(info));
    else report(KeeperRecord::query_failed, errno);
  }
  end_all_descendants();
  report(KeeperRecord::ended, group_error);
  ::_exit(0);
}

// ---------------------------------------------------------------------------
// The tray's side.

// How long a keeper that is not stopped may take to answer: to tell how its
// CLI started, or to end the run once told to. It needs milliseconds; this
// only bounds the wait for one that never will.
constexpr auto keeper_answer_limit = std::chrono::seconds(10);
// While waiting for a keeper, how often the tray looks whether it has been
// stopped (a stopped keeper never answers).
constexpr auto keeper_check_interval = std::chrono::milliseconds(20);
// How long the tray's own end of a run waits for a signal to take effect.
constexpr auto take_over_step_limit = std::chrono::seconds(2);

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), or 0
// when the process is gone.
char process_state(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return 0;
  // The name in parentheses may itself hold ") ": the state follows the last.
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  const auto paren = stat.rfind(')');
  if (paren == std::string_view::npos || paren + 2 >= stat.size()) return 0;
  return stat[paren + 2];
}

bool is_stopped(char state) { return state == 'T' || state == 't'; }
bool is_gone(char state) { return state == 0 || state == 'Z' || state == 'X'; }

// The children of a single-threaded process.
std::vector<pid_t> children_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::vector<pid_t> children;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return children;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  long child = 0;
  bool in_number = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      child = child * 10 + (c - '0');
      in_number = true;
    } else if (in_number) {
      children.push_back(static_cast<pid_t>(child));
      child = 0;
      in_number = false;
    }
  }
  if (in_number) children.push_back(static_cast<pid_t>(child));
  return children;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Ends a run from the tray's side when its keeper does not (it is stopped,
// silent, or gone). The keeper is stopped first, so that it reaps nothing,
// and no process id of the run is freed for reuse, while this kills the
// CLI's group (reserved by the CLI, which the keeper has not reaped) and
// every process the keeper holds: its children, and the orphans that come
// to it as those die. Then the keeper itself; its zombie children pass to
// init. For a keeper that is gone, only the CLI's group is left to kill.
// The error text when the group cannot be killed.
std::optional<std::string> take_over_run(pid_t keeper, pid_t cli) {
  ::kill(keeper, SIGSTOP);
  eventually([keeper] {
    const char state = process_state(keeper);
    return is_gone(state) || is_stopped(state);
  }, take_over_step_limit);
  std::optional<std::string> failure;
  if (cli > 0 && ::kill(-cli, SIGKILL) != 0 && errno != ESRCH) failure = error_text(errno);
  eventually([keeper] {
    bool left = false;
    for (const pid_t child : children_of(keeper)) {
      if (is_gone(process_state(child))) continue;
      ::kill(child, SIGKILL);
      left = true;
    }
    return !left;
  }, take_over_step_limit);
  ::kill(keeper, SIGKILL);
  return failure;
}

// The keepers of the runs in progress, for ending them all at quit.
class RunningKeepers {
 public:
  void add(pid_t keeper, pid_t cli, int control_fd) {
    std::lock_guard lock(mutex_);
    runs_.push_back({keeper, cli, control_fd});
  }
  // The CLI's pid, once the starting run has heard it.
  void set_cli(pid_t keeper, pid_t cli) {
    std::lock_guard lock(mutex_);
    for (Run& run : runs_) {
      if (run.keeper == keeper) run.cli = cli;
    }
  }
  void remove(pid_t keeper) {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [keeper](const Run& run) { return run.keeper == keeper; });
  }
  // Asks every keeper to end its run, then waits (at most `limit`) until
  // each has; one that is stopped is taken over. Their runs' threads still
  // collect and reap them as usual.
  void end_all(std::chrono::milliseconds limit) {
    std::vector<pid_t> keepers;
    {
      std::lock_guard lock(mutex_);
      for (const Run& run : runs_) {
        const char end = 'q';
        // A full pipe or a keeper already gone: either way it is ending.
        [[maybe_unused]] auto written = ::write(run.control_fd, &end, 1);
        keepers.push_back(run.keeper);
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (pid_t keeper : keepers) {
      for (;;) {
        take_over_if_stopped(keeper);
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        // WNOWAIT: the run's own thread reaps it.
        const int rc = ::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc != 0 || info.si_pid != 0) break;
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

 private:
  // Under the lock: a keeper still listed has not been reaped by its run's
  // thread, so its process id is still its own.
  void take_over_if_stopped(pid_t keeper) {
    std::lock_guard lock(mutex_);
    for (const Run& run : runs_) {
      if (run.keeper == keeper && is_stopped(process_state(keeper))) take_over_run(keeper, run.cli);
    }
  }

  struct Run {
    pid_t keeper;
    pid_t cli;
    int control_fd;  // owned by the run; valid while it is listed here
  };
  std::mutex mutex_;
  std::vector<Run> runs_;
};

RunningKeepers& running_keepers() {
  static RunningKeepers* keepers = new RunningKeepers;  // used until the process ends
  return *keepers;
}

// Reads one whole record; false at the end of the stream (or on an error),
// and, on a non-blocking descriptor, when none is there yet (`would_block`).
bool read_record(int fd, KeeperRecord& record, bool* would_block = nullptr) {
  for (;;) {
    const ssize_t n = ::read(fd, &record, sizeof record);
    if (n == static_cast<ssize_t>(sizeof record)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (would_block) *would_block = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return false;
  }
}

enum class Heard {
  record,   // one record
  closed,   // the keeper is gone
  nothing,  // the keeper is stopped, or silent past `deadline`
};

// The keeper's next record from its (non-blocking) status pipe, waiting for
// it as long as the keeper can still send one.
Heard hear(int status_fd, pid_t keeper, std::chrono::steady_clock::time_point deadline,
           KeeperRecord& record) {
  for (;;) {
    bool would_block = false;
    if (read_record(status_fd, record, &would_block)) return Heard::record;
    if (!would_block) return Heard::closed;
    if (is_stopped(process_state(keeper)) || std::chrono::steady_clock::now() > deadline) {
      return Heard::nothing;
    }
    pollfd pfd{status_fd, POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(keeper_check_interval.count()));  // EINTR: look again
  }
}

void reap(pid_t pid, std::optional<std::string>* failure = nullptr) {
  for (;;) {
    if (::waitpid(pid, nullptr, 0) >= 0) return;
    if (errno != EINTR) {
      if (failure && !*failure) *failure = error_text(errno);
      return;
    }
  }
}

}  // namespace

struct ChildProcess::Native {
  pid_t keeper = -1;
  pid_t cli = -1;       // also the id of its process group
  int status_fd = -1;   // records from the keeper
  int control_fd = -1;  // closed (or written to) to end the run
  std::optional<ChildState> exit;  // once the keeper has reported it
  bool reaped = false;

  ~Native() {
    close_fd(status_fd);
    close_fd(control_fd);
  }
};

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

namespace {

std::vector<std::string>& left_out_variables() {
  static std::vector<std::string> names;
  return names;
}

// The environment for a run: the program's own, less the variables it set
// for itself.
std::vector<char*> cli_environment() {
  std::vector<char*> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const auto& left_out = left_out_variables();
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
      entries.push_back(*entry);
    }
  }
  entries.push_back(nullptr);
  return entries;
}

}  // namespace

void leave_out_of_cli_environment(std::vector<std::string> names) {
  left_out_variables() = std::move(names);
}

void prepare_process_for_cli_runs() {
  // A parent that ignored SIGCHLD would have the kernel reap our children
  // as they end, and no run could learn how its CLI ended.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &default_action, nullptr);
}

void end_every_running_cli(std::chrono::milliseconds limit) { running_keepers().end_all(limit); }

std::variant<ChildProcess::Started, std::string> ChildProcess::start(
    const std::string& program, const std::vector<std::string>& args) {
  // Everything the fork's children use is prepared here, before the fork.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1}, control[2] = {-1, -1};
  int error = 0;
  auto close_all = [&] {
    for (int* pair : {out, err, status, control}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  if (!make_pipe(out, error) || !make_pipe(err, error) || !make_pipe(status, error) ||
      !make_pipe(control, error)) {
    close_all();
    return error_text(error);
  }

  rlimit files{};
  const int fd_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                           ? static_cast<int>(files.rlim_cur)
                           : 65536;
  std::vector<char*> envp = cli_environment();
  const KeeperPlan plan{program.c_str(), argv.data(), envp.data(),
                        program.find('/') == std::string::npos,
                        status[1], control[0], out[1], err[1], fd_limit};

  const pid_t keeper = ::fork();
  if (keeper < 0) {
    error = errno;
    close_all();
    return error_text(error);
  }
  if (keeper == 0) run_keeper(plan);

  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(status[1]);
  close_fd(control[0]);
  auto native = std::make_unique<Native>();
  native->keeper = keeper;
  native->status_fd = status[0];
  native->control_fd = control[1];
  // Read without blocking throughout: a keeper can be stopped by the CLI
  // at any time, and the tray never waits on one that cannot answer.
  ::fcntl(native->status_fd, F_SETFL, O_NONBLOCK);
  // Listed from the fork on, so that ending every run at quit also ends one
  // that is still starting (its CLI may already run, and may already have
  // stopped its keeper).
  running_keepers().add(keeper, 0, native->control_fd);

  // The CLI's pid, then whether its exec worked.
  std::optional<std::string> failure;
  bool keeper_ends_itself = false;  // after a failed exec, whose CLI it has reaped
  const auto deadline = std::chrono::steady_clock::now() + keeper_answer_limit;
  for (;;) {
    KeeperRecord record{};
    const Heard heard = hear(native->status_fd, keeper, deadline, record);
    if (heard == Heard::record && record.kind == KeeperRecord::forked) {
      native->cli = record.value;
      running_keepers().set_cli(keeper, native->cli);
      continue;
    }
    if (heard == Heard::record && record.kind == KeeperRecord::started) break;
    // A keeper stopped after forking: the CLI runs (its exec is past or
    // failed), and the run's time limit decides.
    if (heard == Heard::nothing && native->cli > 0) break;
    if (heard == Heard::record && record.kind == KeeperRecord::launch_failed) {
      failure = error_text(record.value);
      keeper_ends_itself = true;
    } else if (heard == Heard::nothing) {
      failure = "the run's keeper process did not answer";
    } else {
      failure = "the run's keeper process ended before starting the program";
    }
    break;
  }
  if (failure) {
    // Anything but a failed exec leaves the keeper to be ended from here.
    if (!keeper_ends_itself) take_over_run(keeper, native->cli);
    running_keepers().remove(keeper);
    close_fd(native->control_fd);
    reap(keeper);
    native->reaped = true;
    close_fd(out[0]);
    close_fd(err[0]);
    return *failure;
  }
  return Started{ChildProcess(std::move(native)), OutputPipe(out[0]), OutputPipe(err[0])};
}

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (native_ && !native_->reaped) end_and_reap();
}

ChildState ChildProcess::state() {
  while (!native_->exit) {
    KeeperRecord record{};
    bool would_block = false;
    if (!read_record(native_->status_fd, record, &would_block)) {
      if (would_block) return ChildRunning{};
      native_->exit = ChildQueryFailed{"the run's keeper process ended unexpectedly"};
    } else if (record.kind == KeeperRecord::exited) {
      native_->exit = ChildExited{record.value};
    } else if (record.kind == KeeperRecord::launch_failed || record.kind == KeeperRecord::query_failed) {
      native_->exit = ChildQueryFailed{error_text(record.value)};
    }
    // Anything else is late news of a start already taken as done.
  }
  return *native_->exit;
}

void ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (native_->exit) return;
  pollfd pfd{native_->status_fd, POLLIN, 0};
  ::poll(&pfd, 1, static_cast<int>(limit.count()));  // EINTR: the caller checks again
}

std::optional<std::string> ChildProcess::end_and_reap() {
  running_keepers().remove(native_->keeper);
  // The keeper kills the CLI's group and every descendant, then reports.
  close_fd(native_->control_fd);
  std::optional<std::string> failure;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + keeper_answer_limit;
  for (;;) {
    KeeperRecord record{};
    const Heard heard = hear(native_->status_fd, native_->keeper, deadline, record);
    if (heard == Heard::record) {
      if (record.kind == KeeperRecord::exited && !native_->exit) native_->exit = ChildExited{record.value};
      if (record.kind != KeeperRecord::ended) continue;
      ended = true;
      if (record.value != 0) failure = error_text(record.value);
    } else if (heard == Heard::closed) {
      failure = "the run's keeper process ended unexpectedly";
    }
    break;
  }
  // A keeper that is stopped or silent does not end the run, and one that
  // was killed cannot: the run is ended from here. A run whose keeper was
  // taken over still ends as its CLI did (or timed out).
  if (!ended) {
    if (auto error = take_over_run(native_->keeper, native_->cli); error && !failure) failure = error;
  }
  reap(native_->keeper, &failure);
  native_->reaped = true;
  close_fd(native_->status_fd);
  return failure;
}

}  // namespace vantrel

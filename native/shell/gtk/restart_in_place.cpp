#include "restart_in_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

extern char** environ;

namespace vantrel::shell {
namespace {

constexpr char kShownMark[] = "VANTREL_TRAY_RESTARTED";      // "shown" or "hidden"
constexpr char kInstanceMark[] = "VANTREL_TRAY_KEPT_INSTANCE";  // "<lock fd>,<socket fd>"
constexpr char kTimesMark[] = "VANTREL_TRAY_RESTART_TIMES";   // milliseconds, comma-separated
// More than the program's limit for telling a crash loop (tray_application.cpp);
// older ones are dropped.
constexpr std::size_t kTimesKept = 64;

std::vector<std::string>& kept_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

RestartMark& mark_found() {
  static RestartMark mark;
  return mark;
}

std::chrono::milliseconds monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // one clock for both images: it survives the exec
  return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

std::string take_variable(const char* name) {
  const char* value = std::getenv(name);
  std::string text = value ? value : "";
  ::unsetenv(name);
  return text;
}

// Whether `pid` is a program GLib started for the user (a browser for a
// link the user opened): GLib marks it with its own process id, which a
// helper of this process (inheriting this process's mark, if any) lacks.
bool is_launched_for_user(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", pid);
  FILE* file = std::fopen(path, "re");
  if (!file) return false;
  char mark[96];
  const int length = std::snprintf(mark, sizeof mark, "GIO_LAUNCHED_DESKTOP_FILE_PID=%d", pid);
  std::string entry;
  bool found = false;
  for (int c; !found && (c = std::fgetc(file)) != EOF;) {
    if (c != '\0') {
      entry.push_back(static_cast<char>(c));
      continue;
    }
    found = entry.size() == static_cast<std::size_t>(length) && entry == mark;
    entry.clear();
  }
  std::fclose(file);
  return found;
}

// The new image would not know the children of this one, and could neither
// end them nor collect them when they end: end them now (the web engine's
// processes would follow their closed sockets anyway) and collect them.
// Programs started for the user are left running; they are never waited
// for anyway.
void end_every_child() {
  const pid_t self = ::getpid();
  std::vector<pid_t> children;
  if (DIR* processes = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(processes)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
      FILE* stat = std::fopen(path, "re");
      if (!stat) continue;
      char text[512] = {};
      const std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
      std::fclose(stat);
      text[length] = '\0';
      // "pid (name) state ppid ...": the name may hold anything but the last ')'.
      const char* after_name = std::strrchr(text, ')');
      char state = 0;
      int parent = 0;
      if (after_name && std::sscanf(after_name + 1, " %c %d", &state, &parent) == 2 &&
          parent == self && !is_launched_for_user(pid)) {
        children.push_back(pid);
      }
    }
    ::closedir(processes);
  }
  for (pid_t child : children) ::kill(child, SIGKILL);
  for (pid_t child : children) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Not every descriptor was opened close-on-exec by its owner (libraries'
// sockets, pipes of helper processes): mark them all, then clear the mark
// on those the new image is to adopt.
void close_all_at_exec_but(std::string_view kept) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    if (DIR* directory = ::opendir("/proc/self/fd")) {
      const int own = ::dirfd(directory);
      while (dirent* entry = ::readdir(directory)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      ::closedir(directory);
    }
  }
  int first = -1, second = -1;
  if (std::sscanf(std::string(kept).c_str(), "%d,%d", &first, &second) == 2) {
    for (int fd : {first, second}) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
  }
}

std::string times_text(const std::vector<std::chrono::milliseconds>& times) {
  std::string text;
  const std::size_t first = times.size() > kTimesKept ? times.size() - kTimesKept : 0;
  for (std::size_t i = first; i < times.size(); ++i) {
    if (!text.empty()) text += ',';
    text += std::to_string(times[i].count());
  }
  return text;
}

}  // namespace

void prepare_for_restart(int argc, char** argv) {
  kept_arguments().assign(argv, argv + argc);
  RestartMark& mark = mark_found();
  const std::string shown = take_variable(kShownMark);
  mark.restarted = !shown.empty();
  mark.window_shown = shown == "shown";
  mark.kept_instance = take_variable(kInstanceMark);
  const std::string times = take_variable(kTimesMark);
  for (const char* at = times.c_str(); *at;) {
    char* end = nullptr;
    const long long value = std::strtoll(at, &end, 10);
    if (end == at) break;
    mark.recent_restarts.emplace_back(value);
    at = *end == ',' ? end + 1 : end;
  }
}

const RestartMark& restart_mark() { return mark_found(); }

bool restarted_too_often(int limit, std::chrono::milliseconds span) {
  const auto since = monotonic_now() - span;
  const auto& times = mark_found().recent_restarts;
  return std::count_if(times.begin(), times.end(), [since](auto at) { return at >= since; }) >= limit;
}

std::string restart_in_place(const RestartMark& mark, const std::vector<std::string>& left_out) {
  const std::vector<std::string>& arguments = kept_arguments();
  if (arguments.empty()) return "the arguments were not kept";
  char program[4096];
  const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return std::string("the program's file is unknown: ") + std::strerror(errno);
  program[length] = '\0';

  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<std::chrono::milliseconds> times = mark.recent_restarts;
  times.push_back(monotonic_now());
  std::vector<std::string> marks = {
      std::string(kShownMark) + "=" + (mark.window_shown ? "shown" : "hidden"),
      std::string(kTimesMark) + "=" + times_text(times),
  };
  if (!mark.kept_instance.empty()) marks.push_back(std::string(kInstanceMark) + "=" + mark.kept_instance);
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool ours = name == kShownMark || name == kInstanceMark || name == kTimesMark ||
                      std::find(left_out.begin(), left_out.end(), name) != left_out.end();
    if (!ours) envp.push_back(*entry);
  }
  for (std::string& entry : marks) envp.push_back(entry.data());
  envp.push_back(nullptr);

  end_every_child();
  close_all_at_exec_but(mark.kept_instance);
  // The signal mask survives exec; the new image starts as the first did.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv.data(), envp.data());
  return std::string("cannot execute ") + program + ": " + std::strerror(errno);
}

}  // namespace vantrel::shell

// Prints what the presence watcher's threads cost while nothing changes:
// CPU time and context switches of each over a quiet period, then the same
// for one change as a check that the figures do move when there is work.
//   presence_idle_probe [quiet-seconds]   (default 60)
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "presence_watcher.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct ThreadCost {
  long tid = 0;
  double cpu_ms = 0;
  long switches = 0;  // voluntary + involuntary: every time it ran again
};

ThreadCost cost_of(long tid) {
  ThreadCost cost{tid};
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat_file(task + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  // Fields after the command name, which may hold spaces, start at ") ".
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> field;
  for (std::string f; fields >> f;) field.push_back(f);
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  if (field.size() > 12) cost.cpu_ms = (std::stod(field[11]) + std::stod(field[12])) * tick_ms;
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      cost.switches += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return cost;
}

std::vector<long> other_threads() {
  std::vector<long> tids;
  const long self = syscall(SYS_gettid);
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    const long tid = std::stol(entry.path().filename().string());
    if (tid != self) tids.push_back(tid);
  }
  return tids;
}

void print_costs(const std::vector<ThreadCost>& before, long watcher_tid) {
  for (const ThreadCost& b : before) {
    const ThreadCost a = cost_of(b.tid);
    std::printf("  %-15s tid %-7ld cpu %7.1f ms   context switches %ld\n",
                b.tid == watcher_tid ? "watcher thread" : "notifier thread", b.tid,
                a.cpu_ms - b.cpu_ms, a.switches - b.switches);
  }
}

std::vector<ThreadCost> snapshot() {
  std::vector<ThreadCost> costs;
  for (long tid : other_threads()) costs.push_back(cost_of(tid));
  return costs;
}

}  // namespace

int main(int argc, char** argv) {
  const int quiet_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::string pattern = (fs::temp_directory_path() / "presence-idle-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = fs::path(pattern) / "presence";

  std::atomic<int> refreshes{0};
  std::atomic<long> watcher_tid{0};
  vantrel::presence::WatcherStop stop;
  std::thread watcher([&] {
    vantrel::presence::run_presence_watcher(
        dir,
        [&] {
          watcher_tid = syscall(SYS_gettid);
          ++refreshes;
        },
        stop);
  });
  while (refreshes == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // let both threads settle into their waits

  auto before = snapshot();
  std::this_thread::sleep_for(std::chrono::seconds(quiet_seconds));
  std::printf("quiet directory for %d s:\n", quiet_seconds);
  print_costs(before, watcher_tid);

  before = snapshot();
  std::ofstream(dir / "session") << "{}";
  while (refreshes < 2) std::this_thread::sleep_for(10ms);
  std::printf("one change (refreshes so far: %d):\n", refreshes.load());
  print_costs(before, watcher_tid);

  stop.request();
  watcher.join();
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return 0;
}

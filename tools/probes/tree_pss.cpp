// vantrel-tree-pss: proportional memory of a group of processes counted among
// themselves only. The kernel's PSS divides a shared page among every process
// on the machine that maps it, so a desktop with many GTK programs makes each
// of them look smaller; here a page mapped by several processes of the group
// is divided among those alone, and a page shared only with processes outside
// the group counts whole. Reads /proc/PID/smaps for the ranges that hold
// pages and /proc/PID/pagemap for their frame numbers (root needed: without
// CAP_SYS_ADMIN the kernel hides frame numbers).
//
//   vantrel-tree-pss PID...
//
// Prints one line per process: pid, name, group PSS, kernel PSS, RSS (kB,
// tab-separated); then "total" with the sums. Exit status 1 when frame
// numbers cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint64_t kPresent = uint64_t{1} << 63;
constexpr uint64_t kFrameMask = (uint64_t{1} << 55) - 1;

struct Range {
  uint64_t start;
  uint64_t end;
};

struct Process {
  int pid = 0;
  std::string name;
  std::vector<uint64_t> frames;  // one entry per mapped resident page
  uint64_t kernel_pss_kb = 0;
  uint64_t rss_kb = 0;
  double group_pss_bytes = 0;
};

std::string read_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Ranges with resident pages, from smaps: most of a web process's address
// space is reserved and never touched, and reading its pagemap would take long.
std::vector<Range> resident_ranges(int pid, uint64_t* rss_kb) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<Range> ranges;
  std::string line;
  Range current{0, 0};
  while (std::getline(in, line)) {
    uint64_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " ", &start, &end) == 2 &&
        line.find(':') > line.find('-')) {
      current = Range{start, end};
      continue;
    }
    if (line.rfind("Rss:", 0) == 0) {
      const uint64_t kb = std::strtoull(line.c_str() + 4, nullptr, 10);
      *rss_kb += kb;
      if (kb > 0) ranges.push_back(current);
    }
  }
  return ranges;
}

uint64_t kernel_pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::strtoull(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

// False when the kernel hides frame numbers (not root).
bool read_frames(Process& process, const std::vector<Range>& ranges, long page_size,
                 bool* hidden) {
  const std::string path = "/proc/" + std::to_string(process.pid) + "/pagemap";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint64_t> entries;
  for (const Range& range : ranges) {
    const uint64_t first = range.start / page_size;
    const uint64_t count = (range.end - range.start) / page_size;
    entries.resize(count);
    const ssize_t want = static_cast<ssize_t>(count * sizeof(uint64_t));
    const ssize_t got = pread(fd, entries.data(), want, static_cast<off_t>(first * sizeof(uint64_t)));
    if (got < 0) continue;  // a range that went away meanwhile
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(uint64_t)); ++i) {
      if (!(entries[i] & kPresent)) continue;
      const uint64_t frame = entries[i] & kFrameMask;
      if (frame == 0) *hidden = true;
      process.frames.push_back(frame);
    }
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: vantrel-tree-pss PID...\n", stderr);
    return 2;
  }
  const long page_size = sysconf(_SC_PAGESIZE);
  std::vector<Process> processes;
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    Process process;
    process.pid = std::atoi(argv[i]);
    process.name = read_name(process.pid);
    const std::vector<Range> ranges = resident_ranges(process.pid, &process.rss_kb);
    process.kernel_pss_kb = kernel_pss_kb(process.pid);
    if (process.name.empty() || !read_frames(process, ranges, page_size, &hidden)) continue;
    processes.push_back(std::move(process));
  }
  if (hidden) {
    std::fputs("vantrel-tree-pss: frame numbers are hidden (run as root)\n", stderr);
    return 1;
  }

  std::unordered_map<uint64_t, uint32_t> mappings;  // frame -> mappings within the group
  for (const Process& process : processes) {
    for (uint64_t frame : process.frames) ++mappings[frame];
  }
  double total_group = 0;
  uint64_t total_kernel = 0, total_rss = 0;
  for (Process& process : processes) {
    for (uint64_t frame : process.frames) {
      process.group_pss_bytes += static_cast<double>(page_size) / mappings[frame];
    }
    std::printf("%d\t%s\t%.0f\t%" PRIu64 "\t%" PRIu64 "\n", process.pid, process.name.c_str(),
                process.group_pss_bytes / 1024, process.kernel_pss_kb, process.rss_kb);
    total_group += process.group_pss_bytes;
    total_kernel += process.kernel_pss_kb;
    total_rss += process.rss_kb;
  }
  std::printf("total\t-\t%.0f\t%" PRIu64 "\t%" PRIu64 "\n", total_group / 1024, total_kernel,
              total_rss);
  return 0;
}

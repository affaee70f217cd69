#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "process_list.h"

namespace vantrel {

namespace {

bool is_pid(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// The target of /proc/<pid>/exe. Kernel threads have none, and other users'
// processes refuse it without privileges: both come back empty.
std::optional<std::filesystem::path> executable_of(const std::string& proc_dir) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlink((proc_dir + "/exe").c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // A program replaced on disk while it runs (an update) still counts.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return std::filesystem::path(std::move(target));
}

std::string name_of(const std::string& proc_dir) {
  std::ifstream comm(proc_dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return processes;
  while (const dirent* entry = ::readdir(proc)) {
    if (!is_pid(entry->d_name)) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    auto executable = executable_of(dir);
    if (!executable) continue;  // unreadable: left out, the overlay skips it anyway
    // The short name is only needed when the path has no final component.
    std::string name = executable->has_filename() ? std::string() : name_of(dir);
    processes.push_back(ProcessEntry{std::move(executable), std::move(name)});
  }
  ::closedir(proc);
  return processes;
}

}  // namespace vantrel

#pragma once
// A snapshot of the machine's running processes (one implementation per
// platform: linux_process_list.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct ProcessEntry {
  // The executable's path, when the system lets us read it.
  std::optional<std::filesystem::path> executable;
  std::string name;  // the process's own short name
};

std::vector<ProcessEntry> list_processes();

}  // namespace vantrel

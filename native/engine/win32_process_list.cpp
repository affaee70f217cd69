// The running processes from a Toolhelp snapshot, each with the full image
// path the system reports for it.
#include <windows.h>
#include <tlhelp32.h>

#include "path_text.h"
#include "process_list.h"
#include "win32_text.h"

namespace vantrel {

namespace {

// Processes of other users and protected processes refuse to be opened:
// those come back empty.
std::optional<std::filesystem::path> executable_of(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  std::wstring image(MAX_PATH, L'\0');
  std::optional<std::filesystem::path> path;
  for (;;) {
    DWORD length = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
      image.resize(length);
      path = std::filesystem::path(image);
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || image.size() >= 32768) break;
    image.resize(image.size() * 2);
  }
  CloseHandle(process);
  return path;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> processes;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    auto executable = executable_of(entry.th32ProcessID);
    if (!executable) continue;  // refused: the overlay skips it anyway
    // The snapshot's short name is only needed when the path has no final
    // component.
    std::string name =
        executable->has_filename() ? std::string() : utf8_of(std::filesystem::path(entry.szExeFile));
    processes.push_back(ProcessEntry{std::move(executable), std::move(name)});
  }
  CloseHandle(snapshot);
  return processes;
}

}  // namespace vantrel

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>

#include "fixture_platform.h"
#include "path_text.h"
#include "win32_text.h"

namespace vantrel::fixture {

namespace {
std::string utf8(const wchar_t* wide) { return utf8_of(std::filesystem::path(wide)); }
}  // namespace

std::vector<std::string> arguments(int, char**) {
  // main's argv went through the ANSI code page; the wide command line did not.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void use_binary_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::variant<std::int64_t, std::string> start_sleeping_copy(const std::string& seconds,
                                                            bool break_away) {
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  if (length == 0 || length >= 32768) return std::string("cannot name this program");
  std::wstring line = L"\"" + std::wstring(self, length) + L"\" --sleep " +
                      win32::wide_of(seconds);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | (break_away ? CREATE_BREAKAWAY_FROM_JOB : 0);
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                      &info)) {
    return win32::error_text(GetLastError());
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<std::int64_t>(info.dwProcessId);
}

// The runner on Windows has no keeper between the tray and the CLI: the
// parent would be the tray (or the test) itself.
std::optional<std::string> signal_parent(const std::string&) {
  return std::string("signalling the parent is not supported on Windows");
}

std::optional<std::string> leave_session() {
  return std::string("sessions are not supported on Windows");
}

std::string process_ids() {
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == self) {
        parent = entry.th32ParentProcessID;
        break;
      }
    }
    CloseHandle(snapshot);
  }
  return std::to_string(self) + " " + std::to_string(parent);
}

void append_line(const std::string& path, const std::string& line) {
  // Append access only: the system then puts every write at the end,
  // unlike the C runtime's append mode, which seeks there first.
  HANDLE file = CreateFileW(path_from_utf8(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace vantrel::fixture

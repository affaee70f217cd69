#include "test_environment.h"
#include "win32_text.h"

namespace vantrel::testing {

void set_environment_variable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(win32::wide_of(name).c_str(), win32::wide_of(value).c_str());
}

void unset_environment_variable(const std::string& name) {
  SetEnvironmentVariableW(win32::wide_of(name).c_str(), nullptr);
}

bool process_ended(std::int64_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;  // gone altogether
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vantrel::testing

#include "test_record.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "win32_text.h"

namespace vantrel::shell::testing {

std::wstring test_dir() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"VANTREL_TEST_DIR", buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

void record(const std::string& json) {
  static std::mutex lock;
  std::lock_guard hold(lock);
  const std::wstring dir = test_dir();
  if (dir.empty()) return;
  FILE* file = _wfopen((dir + L"\\record.jsonl").c_str(), L"ab");
  if (!file) return;
  std::fputs((json + "\n").c_str(), file);
  std::fclose(file);
}

}  // namespace vantrel::shell::testing

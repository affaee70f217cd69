// Small files on Windows: checked on the open handle (a disk file, not a
// directory), so that a pipe or a device at the path cannot stall the caller
// and nothing can be swapped in between the check and the read.
#include <windows.h>

#include "small_file.h"

namespace vantrel {

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> content;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::string text;
    char buffer[8192];
    // One byte past the limit tells a file that is too big from one that
    // fits exactly.
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) break;
      if (n == 0) {
        content = std::move(text);
        break;
      }
      if (text.size() + n > max_bytes) break;
      text.append(buffer, n);
    }
  }
  CloseHandle(file);
  return content;
}

}  // namespace vantrel

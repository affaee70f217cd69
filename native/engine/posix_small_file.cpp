// Small files on POSIX: opened non-blocking, so that a FIFO or a device at
// the path cannot stall the caller, and checked on the open descriptor, so
// that nothing can be swapped in between the check and the read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "small_file.h"

namespace vantrel {

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string text;
    char buffer[8192];
    // One byte past the limit tells a file that is too big from one that
    // fits exactly, whatever its size said when it was opened.
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        content = std::move(text);
        break;
      }
      if (text.size() + static_cast<std::size_t>(n) > max_bytes) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return content;
}

}  // namespace vantrel

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "change_notifier.h"

namespace vantrel::presence {
namespace {

// A file counts as changed once its writer closes it (IN_CLOSE_WRITE), not
// on every write (IN_MODIFY): a refresh then never reads a half-written file,
// and a chatty writer does not wake the watcher per write.
constexpr std::uint32_t change_events =
    IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;

std::string error_text(int error) { return std::generic_category().message(error); }

class InotifyNotifier final : public ChangeNotifier {
 public:
  InotifyNotifier(int inotify_fd, int stop_fd, std::function<void()> on_change)
      : inotify_fd_(inotify_fd), stop_fd_(stop_fd), on_change_(std::move(on_change)) {}

  ~InotifyNotifier() override {
    if (reader_.joinable()) {
      const std::uint64_t one = 1;
      // An eventfd write of 1 cannot block or fail short here.
      [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
      reader_.join();
    }
    ::close(inotify_fd_);
    ::close(stop_fd_);
  }

  void start() { reader_ = std::thread([this] { read_events(); }); }

  std::optional<std::string> watch(const std::filesystem::path& dir) override {
    if (inotify_add_watch(inotify_fd_, dir.c_str(), change_events | IN_ONLYDIR) < 0) {
      return error_text(errno);
    }
    return std::nullopt;
  }

 private:
  // Sleeps in poll() with no timeout until the kernel has events or the
  // notifier is being destroyed: no wake-ups while the directory is quiet.
  void read_events() {
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      const ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof event);
        offset += static_cast<ssize_t>(sizeof event + event.len);
        // A queue overflow lost events we cannot name: treat it as a change.
        if (event.mask & (change_events | IN_Q_OVERFLOW)) on_change_();
      }
    }
  }

  int inotify_fd_;
  int stop_fd_;
  std::function<void()> on_change_;
  std::thread reader_;
};

}  // namespace

ChangeNotifierOrError create_change_notifier(std::function<void()> on_change) {
  const int inotify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) return {nullptr, error_text(errno)};
  const int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return {nullptr, error_text(error)};
  }
  auto notifier = std::make_unique<InotifyNotifier>(inotify_fd, stop_fd, std::move(on_change));
  try {
    notifier->start();
  } catch (const std::system_error& failure) {
    return {nullptr, failure.code().message()};
  }
  return {std::move(notifier), {}};
}

}  // namespace vantrel::presence

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "change_notifier.h"

namespace vantrel::presence {
namespace {

namespace fs = std::filesystem;

// Writes count as changes as they happen (IN_MODIFY), not only when the
// writer closes the file: a session may keep its presence file open and
// append a heartbeat. The coalescing absorbs floods of writes, and a file
// is already seen at IN_CREATE before it has content, so this does not make
// half-written files any more visible than they were.
constexpr std::uint32_t change_events = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
// The watched directory itself going away. After a move the watch would
// follow the directory to its new name, which is no longer the presence
// directory, so it is dropped then too.
constexpr std::uint32_t gone_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// While the directory is missing: its parent's entries appearing or going.
constexpr std::uint32_t parent_events = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                        IN_DELETE_SELF | IN_MOVE_SELF;
// When not even the parent can be watched, trying again now and then is all
// that is left; this never happens while the directory is in place.
constexpr int retry_without_parent_ms = 5000;

std::string error_text(int error) { return std::generic_category().message(error); }

class InotifyNotifier final : public ChangeNotifier {
 public:
  InotifyNotifier(int inotify_fd, int stop_fd, ChangeNotifierEvents events)
      : inotify_fd_(inotify_fd), stop_fd_(stop_fd), events_(std::move(events)) {}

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

  std::optional<std::string> watch(const fs::path& dir) override {
    std::lock_guard lock(mutex_);
    dir_ = dir;
    dir_watch_ = inotify_add_watch(inotify_fd_, dir.c_str(), change_events | gone_events | IN_ONLYDIR);
    if (dir_watch_ < 0) return error_text(errno);
    return std::nullopt;
  }

 private:
  // Sleeps in poll() with no timeout until the kernel has events or the
  // notifier is being destroyed: no wake-ups while the directory is quiet.
  void read_events() {
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, 2, waiting_without_parent() ? retry_without_parent_ms : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (ready == 0) {
        try_to_restore();
        continue;
      }
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      const ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof event);
        const char* name = buffer + offset + sizeof event;
        offset += static_cast<ssize_t>(sizeof event + event.len);
        handle(event, event.len > 0 ? name : "");
      }
    }
  }

  void handle(const inotify_event& event, const char* name) {
    std::unique_lock lock(mutex_);
    if (event.mask & IN_Q_OVERFLOW) {
      // Lost events we cannot name: treat them as a change.
      lock.unlock();
      events_.changed();
      return;
    }
    if (event.wd == dir_watch_ && dir_watch_ >= 0) {
      if (event.mask & gone_events) {
        // IN_IGNORED follows on its own when the kernel dropped the watch;
        // removing it here matters after a move, which the watch survives.
        inotify_rm_watch(inotify_fd_, dir_watch_);
        dir_watch_ = -1;
        lock.unlock();
        events_.lost();
        lock.lock();
        try_to_restore_locked(lock);
        return;
      }
      if (event.mask & change_events) {
        lock.unlock();
        events_.changed();
      }
      return;
    }
    if (event.wd == parent_watch_ && parent_watch_ >= 0) {
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        inotify_rm_watch(inotify_fd_, parent_watch_);
        parent_watch_ = -1;
      }
      if (dir_watch_ < 0 && (name[0] == '\0' || dir_.filename() == name)) try_to_restore_locked(lock);
    }
    // Anything else belongs to a watch already dropped.
  }

  bool waiting_without_parent() {
    std::lock_guard lock(mutex_);
    return dir_watch_ < 0 && parent_watch_ < 0 && !dir_.empty();
  }

  void try_to_restore() {
    std::unique_lock lock(mutex_);
    if (dir_watch_ < 0 && !dir_.empty()) try_to_restore_locked(lock);
  }

  // Creates the directory again and watches it; while something else holds
  // its path, watches the parent for that to change instead.
  void try_to_restore_locked(std::unique_lock<std::mutex>& lock) {
    std::error_code error;
    fs::create_directories(dir_, error);
    if (!error) {
      dir_watch_ = inotify_add_watch(inotify_fd_, dir_.c_str(), change_events | gone_events | IN_ONLYDIR);
    }
    if (dir_watch_ >= 0) {
      if (parent_watch_ >= 0) inotify_rm_watch(inotify_fd_, parent_watch_);
      parent_watch_ = -1;
      lock.unlock();
      events_.back();
      lock.lock();
      return;
    }
    if (parent_watch_ < 0) {
      parent_watch_ = inotify_add_watch(inotify_fd_, dir_.parent_path().c_str(), parent_events | IN_ONLYDIR);
    }
  }

  int inotify_fd_;
  int stop_fd_;
  ChangeNotifierEvents events_;
  std::mutex mutex_;  // the watch state below: watch() runs on the owner's thread
  fs::path dir_;
  int dir_watch_ = -1;
  int parent_watch_ = -1;
  std::thread reader_;
};

}  // namespace

ChangeNotifierOrError create_change_notifier(ChangeNotifierEvents events) {
  const int inotify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) return {nullptr, error_text(errno)};
  const int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return {nullptr, error_text(error)};
  }
  auto notifier = std::make_unique<InotifyNotifier>(inotify_fd, stop_fd, std::move(events));
  try {
    notifier->start();
  } catch (const std::system_error& failure) {
    return {nullptr, failure.code().message()};
  }
  return {std::move(notifier), {}};
}

}  // namespace vantrel::presence

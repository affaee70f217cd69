#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "posix_instance_guard.h"

namespace vantrel::shell {
namespace {

constexpr char kAck = '1';

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The user a connected socket's other end ran as when it connected or
// started listening, as the kernel recorded it.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

bool is_own_peer(int fd) {
  const std::optional<uid_t> uid = peer_uid(fd);
  return uid && *uid == ::geteuid();
}

// A directory of this user that no one else may write to.
bool is_private_directory(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The lock holder may still be between taking the lock and listening, so a
// refused connection is retried for a while. So is a connection it dropped
// before reading it: when many starts arrive at once it gives up connections
// that look idle, and ours may have looked so for a moment.
std::string hand_over(const std::filesystem::path& socket_path, std::string_view message,
                      std::chrono::milliseconds patience) {
  sockaddr_un address;
  if (!socket_address(socket_path, address)) return "hand-over socket path too long";
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_text("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The working directory and arguments go to our own tray only.
      if (!is_own_peer(fd)) {
        const std::optional<uid_t> uid = peer_uid(fd);
        ::close(fd);
        return "the hand-over socket " + socket_path.native() + " is served by another user" +
               (uid ? " (uid " + std::to_string(*uid) + ")" : std::string());
      }
      bool sent = write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
      char ack = 0;
      pollfd p{fd, POLLIN, 0};
      const int ready = sent ? ::poll(&p, 1, static_cast<int>(patience.count())) : -1;
      const bool acked = ready == 1 && ::read(fd, &ack, 1) == 1 && ack == kAck;
      ::close(fd);
      if (acked) return {};
      // No answer in time is a holder that does not serve; a connection
      // closed on us is one it dropped, and we may try again.
      if (ready == 0 || std::chrono::steady_clock::now() > deadline) {
        return "the running instance did not take the hand-over";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    int err = errno;
    ::close(fd);
    if ((err != ECONNREFUSED && err != ENOENT) || std::chrono::steady_clock::now() > deadline) {
      errno = err;
      return errno_text("cannot reach the running instance");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

InstanceDirectory choose_instance_directory(const std::filesystem::path& runtime_dir,
                                            const std::filesystem::path& cache_dir,
                                            std::string_view name) {
  struct stat info{};
  if (!runtime_dir.empty() && ::stat(runtime_dir.c_str(), &info) == 0 &&
      is_private_directory(info)) {
    return {runtime_dir, {}};
  }

  const std::filesystem::path own = cache_dir / std::string(name);
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {std::nullopt, errno_text(own.c_str())};
  // Not through a link: the folder itself must be ours.
  if (::lstat(own.c_str(), &info) != 0) return {std::nullopt, errno_text(own.c_str())};
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return {std::nullopt, own.native() + " is not a directory of this user"};
  }
  if ((info.st_mode & 077) != 0 && ::chmod(own.c_str(), 0700) != 0) {
    return {std::nullopt, errno_text(own.c_str())};
  }
  return {own, {}};
}

InstanceGuard::Claim InstanceGuard::claim(const std::filesystem::path& dir, std::string_view id,
                                          std::string_view handover,
                                          std::chrono::milliseconds patience) {
  std::filesystem::path lock_path = dir / (std::string(id) + ".lock");
  std::filesystem::path socket_path = dir / (std::string(id) + ".sock");

  // A link planted in the lock's place must not make us create or lock a
  // file elsewhere.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return {Outcome::unavailable, nullptr, errno_text(lock_path.c_str())};
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return {Outcome::unavailable, nullptr, errno_text("flock")};
    }
    std::string error = hand_over(socket_path, handover, patience);
    if (!error.empty()) return {Outcome::unreachable, nullptr, error};
    return {Outcome::handed_over, nullptr, {}};
  }

  sockaddr_un address;
  if (!socket_address(socket_path, address)) {
    ::close(lock_fd);
    return {Outcome::unavailable, nullptr, "hand-over socket path too long"};
  }
  // We hold the lock, so a socket file left there belongs to an instance
  // that has ended.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 ||
      ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    std::string error = errno_text("hand-over socket");
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return {Outcome::unavailable, nullptr, error};
  }
  return {Outcome::primary,
          std::unique_ptr<InstanceGuard>(new InstanceGuard(lock_fd, listen_fd, socket_path)), {}};
}

namespace {

bool set_close_on_exec(int fd, bool close) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, close ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC) == 0;
}

bool is_lock_file(int fd, const std::filesystem::path& path) {
  struct stat held{}, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(held.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
         // Ours already, so this only confirms that we hold it.
         ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool is_listener_at(int fd, const std::filesystem::path& path) {
  int listening = 0;
  socklen_t length = sizeof listening;
  sockaddr_un bound{}, wanted{};
  socklen_t bound_length = sizeof bound;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0 &&
         bound.sun_family == AF_UNIX && socket_address(path, wanted) &&
         std::strncmp(bound.sun_path, wanted.sun_path, sizeof bound.sun_path) == 0;
}

}  // namespace

InstanceGuard::Claim InstanceGuard::adopt(const std::filesystem::path& dir, std::string_view id,
                                          std::string_view kept) {
  int lock_fd = -1, listen_fd = -1;
  char tail = 0;
  const std::string text(kept);
  const bool parsed = std::sscanf(text.c_str(), "%d,%d%c", &lock_fd, &listen_fd, &tail) == 2 &&
                      lock_fd > 2 && listen_fd > 2 && lock_fd != listen_fd;
  if (!parsed) return {Outcome::unavailable, nullptr, "the kept instance lock is unreadable: " + text};
  const std::filesystem::path lock_path = dir / (std::string(id) + ".lock");
  const std::filesystem::path socket_path = dir / (std::string(id) + ".sock");
  if (!is_lock_file(lock_fd, lock_path) || !is_listener_at(listen_fd, socket_path) ||
      !set_close_on_exec(lock_fd, true) || !set_close_on_exec(listen_fd, true) ||
      ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(lock_fd);
    ::close(listen_fd);
    return {Outcome::unavailable, nullptr, "the kept instance lock is not the lock of " + lock_path.native()};
  }
  return {Outcome::primary,
          std::unique_ptr<InstanceGuard>(new InstanceGuard(lock_fd, listen_fd, socket_path)), {}};
}

std::string InstanceGuard::keep_across_exec() {
  set_close_on_exec(lock_fd_, false);
  set_close_on_exec(listen_fd_, false);
  return std::to_string(lock_fd_) + "," + std::to_string(listen_fd_);
}

void InstanceGuard::undo_keep_across_exec() {
  set_close_on_exec(lock_fd_, true);
  set_close_on_exec(listen_fd_, true);
}

InstanceGuard::~InstanceGuard() {
  ::unlink(socket_path_.c_str());  // while still holding the lock
  ::close(listen_fd_);
  ::close(lock_fd_);
}

int InstanceGuard::accept_connection() const {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 || is_own_peer(fd)) return fd;
    ::close(fd);  // another user's process: no hand-over from it
  }
}

HandoverReader::Step HandoverReader::read_from(int fd) {
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (message.size() + static_cast<std::size_t>(n) > kMaxBytes) return Step::failed;
      message.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Step::complete;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Step::more : Step::failed;
  }
}

void HandoverReader::acknowledge(int fd) { write_all(fd, std::string_view(&kAck, 1)); }

std::string handover_message(int argc, char** argv) {
  std::string message;
  std::error_code ec;
  message += std::filesystem::current_path(ec).native();
  for (int i = 0; i < argc; ++i) {
    message.push_back('\0');
    message += argv[i];
  }
  return message;
}

Handover read_handover_message(std::string_view message) {
  Handover handover;
  std::size_t end = message.find('\0');
  handover.working_directory = std::string(message.substr(0, end));
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = message.find('\0', start);
    const std::size_t length = end == std::string_view::npos ? end : end - start;
    handover.arguments.emplace_back(message.substr(start, length));
  }
  return handover;
}

}  // namespace vantrel::shell

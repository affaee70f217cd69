#pragma once
// The single-instance rule without a session bus: a lock file and a
// hand-over socket in a directory only this user can write to. The D-Bus
// name of the application is the first guard; this one keeps a second tray
// icon away when the bus cannot be reached. The program reaches it through
// the portable seam single_instance.h.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

// Where the lock and the socket live: `runtime_dir` when it is a directory
// of this user that nobody else can write to; otherwise the folder `name`
// under `cache_dir`, created with mode 0700 (and made so again when it is
// ours but open to others). Anyone who can write to the directory could
// plant a link as the lock or listen in the tray's place. No directory when
// neither is fit; `error` says why.
struct InstanceDirectory {
  std::optional<std::filesystem::path> path;
  std::string error;
};
InstanceDirectory choose_instance_directory(const std::filesystem::path& runtime_dir,
                                            const std::filesystem::path& cache_dir,
                                            std::string_view name);

class InstanceGuard {
 public:
  enum class Outcome {
    primary,      // this process holds the lock and listens for hand-overs
    handed_over,  // another instance holds it and has taken our arguments
    unreachable,  // another instance holds it but did not take them; see `error`
    unavailable,  // no lock could be taken; see `error`
  };
  struct Claim {
    Outcome outcome = Outcome::unavailable;
    std::unique_ptr<InstanceGuard> guard;  // set for `primary`
    std::string error;
  };

  // Takes the lock "<dir>/<id>.lock" (never through a link); on success
  // listens on "<dir>/<id>.sock". When another process holds the lock, sends
  // it `handover` and waits up to `patience` for its acknowledgement, after
  // checking that the listener runs as this user.
  static Claim claim(const std::filesystem::path& dir, std::string_view id,
                     std::string_view handover,
                     std::chrono::milliseconds patience = std::chrono::seconds(10));

  // Takes over the lock and the listening socket that an earlier image of
  // this process kept open across its exec (`kept`, from keep_across_exec),
  // after checking that they are that lock, still held, and that socket.
  // Outcome::unavailable, with the descriptors closed, when they are not.
  static Claim adopt(const std::filesystem::path& dir, std::string_view id, std::string_view kept);

  // Leaves the lock and the listening socket open across an exec of this
  // process, so that no other start can take the lock in between and a
  // start that connects meanwhile is served by the new image. Returns what
  // adopt() needs; undo() puts them back to closing at exec.
  std::string keep_across_exec();
  void undo_keep_across_exec();

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // The listening socket; readable when a second start connects.
  int listen_fd() const { return listen_fd_; }

  // The next pending connection from a process of this user, non-blocking;
  // connections from other users are closed unread. -1 with errno set when
  // none is pending (EAGAIN) or accepting failed.
  int accept_connection() const;

 private:
  InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
};

// One hand-over read from a connection, a piece at a time.
struct HandoverReader {
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  enum class Step { more, complete, failed };

  // Reads what is available; `complete` once the sender has finished.
  Step read_from(int fd);
  // Tells the sender its hand-over arrived.
  static void acknowledge(int fd);

  std::string message;  // working directory and arguments, NUL-separated
};

// The hand-over message of this process: working directory, then arguments.
std::string handover_message(int argc, char** argv);

// The working directory and the arguments of a hand-over message.
struct Handover {
  std::string working_directory;
  std::vector<std::string> arguments;
};
Handover read_handover_message(std::string_view message);

}  // namespace vantrel::shell

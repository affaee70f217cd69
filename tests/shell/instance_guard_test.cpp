// The lock-file guard that keeps a second tray away when there is no session
// bus: real lock files, real sockets, a second claimer on its own thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "posix_instance_guard.h"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Some other user of the machine (nobody). Acting as that user, or handing
// it a file, takes root.
constexpr uid_t kOtherUid = 65534;
#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root"

class InstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/instance-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Serves one hand-over on the primary's socket as the event loop would.
  static std::string serve_one(const InstanceGuard& guard) {
    pollfd p{guard.listen_fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return "<no connection>";
    int fd = guard.accept_connection();
    if (fd < 0) return "<accept failed>";
    HandoverReader reader;
    HandoverReader::Step step;
    while ((step = reader.read_from(fd)) == HandoverReader::Step::more) {
      pollfd c{fd, POLLIN, 0};
      ::poll(&c, 1, 10000);
    }
    if (step == HandoverReader::Step::complete) HandoverReader::acknowledge(fd);
    ::close(fd);
    return step == HandoverReader::Step::complete ? reader.message : "<read failed>";
  }

  fs::path dir_;
};

TEST_F(InstanceGuardTest, SecondClaimHandsItsMessageToTheFirstAndTheLockOutlivesNeitherInstance) {
  auto first = InstanceGuard::claim(dir_, "dev.example.tray", "first");
  ASSERT_EQ(first.outcome, InstanceGuard::Outcome::primary) << first.error;

  const std::string message("/work/dir\0vantrel-tray\0--extra", 30);
  auto second = std::async(std::launch::async, [&] {
    return InstanceGuard::claim(dir_, "dev.example.tray", message);
  });
  EXPECT_EQ(serve_one(*first.guard), message);
  auto claimed = second.get();
  EXPECT_EQ(claimed.outcome, InstanceGuard::Outcome::handed_over) << claimed.error;
  EXPECT_FALSE(claimed.guard);

  // Once the first instance is gone the next start becomes the tray.
  first.guard.reset();
  EXPECT_FALSE(fs::exists(dir_ / "dev.example.tray.sock"));
  auto third = InstanceGuard::claim(dir_, "dev.example.tray", "third");
  EXPECT_EQ(third.outcome, InstanceGuard::Outcome::primary) << third.error;
}

TEST_F(InstanceGuardTest, ASocketFileLeftByACrashedInstanceDoesNotStopTheNextStart) {
  std::ofstream(dir_ / "dev.example.tray.sock") << "stale";
  std::ofstream(dir_ / "dev.example.tray.lock") << "";
  auto claim = InstanceGuard::claim(dir_, "dev.example.tray", "x");
  ASSERT_EQ(claim.outcome, InstanceGuard::Outcome::primary) << claim.error;

  auto second = std::async(std::launch::async, [&] {
    return InstanceGuard::claim(dir_, "dev.example.tray", "y");
  });
  EXPECT_EQ(serve_one(*claim.guard), "y");
  EXPECT_EQ(second.get().outcome, InstanceGuard::Outcome::handed_over);
}

TEST_F(InstanceGuardTest, AHolderThatNeverAnswersIsReportedNotWaitedForForever) {
  // Some process holds the lock but does not listen (hung, or mid start-up
  // for longer than the patience).
  int fd = ::open((dir_ / "dev.example.tray.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto claim = InstanceGuard::claim(dir_, "dev.example.tray", "x", 300ms);
  EXPECT_EQ(claim.outcome, InstanceGuard::Outcome::unreachable);
  EXPECT_FALSE(claim.guard);
  EXPECT_FALSE(claim.error.empty());
  ::close(fd);
}

// A restart in place keeps the lock and the socket open across its exec;
// here the new image's descriptors are duplicates, which share the open
// lock as inherited ones do. Only the held lock and its own socket are
// taken over; a start meanwhile waits for the new image's answer.
TEST_F(InstanceGuardTest, ARestartedImageAdoptsOnlyTheLockAndSocketItKept) {
  auto first = InstanceGuard::claim(dir_, "dev.example.tray", "first");
  ASSERT_EQ(first.outcome, InstanceGuard::Outcome::primary) << first.error;
  const std::string kept = first.guard->keep_across_exec();
  int lock_fd = -1, listen_fd = -1;
  ASSERT_EQ(std::sscanf(kept.c_str(), "%d,%d", &lock_fd, &listen_fd), 2) << kept;
  EXPECT_EQ(::fcntl(lock_fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(listen_fd, F_GETFD) & FD_CLOEXEC, 0);
  auto kept_copies = [&] { return std::to_string(::dup(lock_fd)) + "," + std::to_string(::dup(listen_fd)); };

  // The lock of another id, opened but never locked; a socket elsewhere.
  auto other = InstanceGuard::claim(dir_, "dev.example.other", "x");
  ASSERT_EQ(other.outcome, InstanceGuard::Outcome::primary) << other.error;
  const std::string others = other.guard->keep_across_exec();
  struct Case {
    const char* what;
    std::string kept;
  };
  const Case refused[] = {
      {"unreadable", "lock,socket"},
      {"standard streams", "0,1"},
      {"another id's lock and socket", std::to_string(::dup(std::stoi(others))) + "," +
                                           std::to_string(::dup(std::stoi(others.substr(others.find(',') + 1))))},
      {"the lock without its socket", std::to_string(::dup(lock_fd)) + "," +
                                          std::to_string(::socket(AF_UNIX, SOCK_STREAM, 0))},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    auto adopted = InstanceGuard::adopt(dir_, "dev.example.tray", c.kept);
    EXPECT_EQ(adopted.outcome, InstanceGuard::Outcome::unavailable);
    EXPECT_FALSE(adopted.guard);
  }

  auto adopted = InstanceGuard::adopt(dir_, "dev.example.tray", kept_copies());
  ASSERT_EQ(adopted.outcome, InstanceGuard::Outcome::primary) << adopted.error;
  EXPECT_NE(::fcntl(adopted.guard->listen_fd(), F_GETFD) & FD_CLOEXEC, 0);
  auto second = std::async(std::launch::async, [this] {
    return InstanceGuard::claim(dir_, "dev.example.tray", "second");
  });
  EXPECT_EQ(serve_one(*adopted.guard), "second");
  EXPECT_EQ(second.get().outcome, InstanceGuard::Outcome::handed_over);
}

TEST_F(InstanceGuardTest, ClaimInAMissingDirectoryIsUnavailable) {
  auto claim = InstanceGuard::claim(dir_ / "missing", "dev.example.tray", "x");
  EXPECT_EQ(claim.outcome, InstanceGuard::Outcome::unavailable);
  EXPECT_NE(claim.error.find("missing"), std::string::npos) << claim.error;
}

// In a directory other users can write to, a planted link must not make the
// tray create or lock a file where the link points.
TEST_F(InstanceGuardTest, ALinkPlantedAsTheLockIsNotFollowed) {
  const fs::path target = dir_ / "chosen-by-someone-else";
  fs::create_symlink(target, dir_ / "dev.example.tray.lock");
  auto claim = InstanceGuard::claim(dir_, "dev.example.tray", "x");
  EXPECT_EQ(claim.outcome, InstanceGuard::Outcome::unavailable);
  EXPECT_FALSE(claim.guard);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir_ / "dev.example.tray.sock"));
}

// A child process running `body` as another user (nobody); what the body
// writes to the descriptor it is given comes back from finish().
class OtherUserProcess {
 public:
  explicit OtherUserProcess(const std::function<void(int report)>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
          ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
        ::_exit(2);
      }
      body(pipe_fds[1]);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    output_ = pipe_fds[0];
  }

  // Waits for the child's end (each body ends within seconds).
  std::string finish() {
    std::string out;
    char buffer[256];
    ssize_t n;
    while (output_ >= 0 && (n = ::read(output_, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return out;
  }
  ~OtherUserProcess() { finish(); }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

void report(int fd, std::string_view text) {
  if (::write(fd, text.data(), text.size()) < 0) ::_exit(3);
}

TEST_F(InstanceGuardTest, TheHandOverGoesToNoListenerOfAnotherUser) {
  SKIP_UNLESS_ROOT();
  fs::permissions(dir_, fs::perms::all);  // a shared directory
  // Someone holds the lock: the next start hands over to whoever listens.
  int lock_fd = ::open((dir_ / "dev.example.tray.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string socket_path = (dir_ / "dev.example.tray.sock").native();
  OtherUserProcess squatter([&](int out) {
      ::close(ready[0]);
      int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
      if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener, 4) != 0) {
        report(out, "<cannot listen>");
        ::_exit(1);
      }
      report(ready[1], "r");
      ::close(ready[1]);
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) ::_exit(0);
      int fd = ::accept(listener, nullptr, nullptr);
      char buffer[4096];
      ssize_t total = 0, n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += n;
      report(out, "received " + std::to_string(total) + " bytes");
  });
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the squatter did not start listening";
  ::close(ready[0]);

  auto claim = InstanceGuard::claim(dir_, "dev.example.tray", "/secret/cwd", 2s);
  EXPECT_EQ(claim.outcome, InstanceGuard::Outcome::unreachable);
  EXPECT_NE(claim.error.find("another user"), std::string::npos) << claim.error;
  EXPECT_EQ(squatter.finish(), "received 0 bytes");
  ::close(lock_fd);
}

TEST_F(InstanceGuardTest, AHandOverFromAnotherUserIsNotTaken) {
  SKIP_UNLESS_ROOT();
  fs::permissions(dir_, fs::perms::all);
  auto primary = InstanceGuard::claim(dir_, "dev.example.tray", "first");
  ASSERT_EQ(primary.outcome, InstanceGuard::Outcome::primary) << primary.error;
  fs::permissions(dir_ / "dev.example.tray.sock", fs::perms::all);

  const std::string socket_path = (dir_ / "dev.example.tray.sock").native();
  OtherUserProcess other([&](int out) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        report(out, "<cannot connect>");
        ::_exit(1);
      }
      ::send(fd, "x", 1, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char ack = 0;
      pollfd p{fd, POLLIN, 0};
      bool acked = ::poll(&p, 1, 10000) == 1 && ::read(fd, &ack, 1) == 1;
      report(out, acked ? "acknowledged" : "dropped");
  });

  pollfd p{primary.guard->listen_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  errno = 0;
  EXPECT_EQ(primary.guard->accept_connection(), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(other.finish(), "dropped");

  // A start of this user is still taken.
  auto second = std::async(std::launch::async, [&] {
    return InstanceGuard::claim(dir_, "dev.example.tray", "mine");
  });
  EXPECT_EQ(serve_one(*primary.guard), "mine");
  EXPECT_EQ(second.get().outcome, InstanceGuard::Outcome::handed_over);
}

class InstanceDirectoryTest : public InstanceGuardTest {
 protected:
  static fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
  }
};

TEST_F(InstanceDirectoryTest, TheRuntimeDirectoryOnlyWhenItIsOursAndClosedToOthers) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* name;
    fs::perms mode;
    uid_t owner;
    bool chosen;
  };
  const Case cases[] = {
      {"ours, 0700", fs::perms::owner_all, 0, true},
      {"ours, 0755", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec, 0, true},
      {"ours, writable by all (0777)", fs::perms::all, 0, false},
      {"ours, writable by the group (0770)", fs::perms::owner_all | fs::perms::group_all, 0, false},
      {"another user's, 0700", fs::perms::owner_all, kOtherUid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runtime = dir_ / "runtime";
    const fs::path cache = dir_ / "cache";
    fs::create_directory(runtime);
    fs::permissions(runtime, c.mode);
    ASSERT_EQ(::chown(runtime.c_str(), c.owner == 0 ? ::geteuid() : c.owner, -1), 0);

    InstanceDirectory chosen = choose_instance_directory(runtime, cache, "dev.example.tray");
    ASSERT_TRUE(chosen.path) << chosen.error;
    if (c.chosen) {
      EXPECT_EQ(*chosen.path, runtime);
      EXPECT_FALSE(fs::exists(cache));
    } else {
      EXPECT_EQ(*chosen.path, cache / "dev.example.tray");
      EXPECT_TRUE(fs::is_directory(*chosen.path));
      EXPECT_EQ(mode_of(*chosen.path), fs::perms::owner_all);
    }
    fs::remove_all(runtime);
    fs::remove_all(cache);
  }
  // No runtime directory at all.
  InstanceDirectory chosen = choose_instance_directory("", dir_ / "cache", "dev.example.tray");
  ASSERT_TRUE(chosen.path) << chosen.error;
  EXPECT_EQ(*chosen.path, dir_ / "cache" / "dev.example.tray");
}

TEST_F(InstanceDirectoryTest, ThePrivateFolderMustBeOurs) {
  SKIP_UNLESS_ROOT();
  const fs::path runtime = dir_ / "shared";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::all);
  const fs::path cache = dir_ / "cache";
  const fs::path own = cache / "dev.example.tray";
  fs::create_directories(own);

  // Ours but opened up: closed again and used.
  fs::permissions(own, fs::perms::all);
  InstanceDirectory chosen = choose_instance_directory(runtime, cache, "dev.example.tray");
  ASSERT_TRUE(chosen.path) << chosen.error;
  EXPECT_EQ(mode_of(own), fs::perms::owner_all);

  // Another user's: refused.
  ASSERT_EQ(::chown(own.c_str(), kOtherUid, -1), 0);
  chosen = choose_instance_directory(runtime, cache, "dev.example.tray");
  EXPECT_FALSE(chosen.path);
  EXPECT_NE(chosen.error.find("not a directory of this user"), std::string::npos) << chosen.error;

  // A link to a directory of ours: refused as well.
  fs::remove_all(own);
  fs::create_directory(dir_ / "elsewhere");
  fs::permissions(dir_ / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(dir_ / "elsewhere", own);
  chosen = choose_instance_directory(runtime, cache, "dev.example.tray");
  EXPECT_FALSE(chosen.path);
}

TEST(HandoverReader, StopsReadingAnOversizedHandOver) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  auto writer = std::async(std::launch::async, [&] {
    std::string big(HandoverReader::kMaxBytes + 1, 'a');
    std::size_t sent = 0;
    while (sent < big.size()) {
      ssize_t n = ::send(fds[1], big.data() + sent, big.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (errno != EAGAIN) break;
      else {
        pollfd p{fds[1], POLLOUT, 0};
        ::poll(&p, 1, 1000);
      }
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  HandoverReader reader;
  HandoverReader::Step step;
  while ((step = reader.read_from(fds[0])) == HandoverReader::Step::more) {
    pollfd p{fds[0], POLLIN, 0};
    ::poll(&p, 1, 1000);
  }
  EXPECT_EQ(step, HandoverReader::Step::failed);
  EXPECT_LE(reader.message.size(), HandoverReader::kMaxBytes);
  ::close(fds[0]);
  writer.get();
  ::close(fds[1]);
}

TEST(HandoverMessage, TheRunningInstanceReadsBackTheWorkingDirectoryAndEveryArgument) {
  char program[] = "vantrel-tray";
  char empty[] = "";
  char spaced[] = "--a b";
  char* argv[] = {program, empty, spaced};
  const Handover handover = read_handover_message(handover_message(3, argv));
  EXPECT_EQ(handover.working_directory, fs::current_path().native());
  EXPECT_EQ(handover.arguments, (std::vector<std::string>{"vantrel-tray", "", "--a b"}));
}

}  // namespace
}  // namespace vantrel::shell

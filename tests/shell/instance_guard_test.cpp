// The lock-file guard that keeps a second tray away when there is no session
// bus: real lock files, real sockets, a second claimer on its own thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "instance_guard.h"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

TEST_F(InstanceGuardTest, ClaimInAMissingDirectoryIsUnavailable) {
  auto claim = InstanceGuard::claim(dir_ / "missing", "dev.example.tray", "x");
  EXPECT_EQ(claim.outcome, InstanceGuard::Outcome::unavailable);
  EXPECT_NE(claim.error.find("missing"), std::string::npos) << claim.error;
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

}  // namespace
}  // namespace vantrel::shell

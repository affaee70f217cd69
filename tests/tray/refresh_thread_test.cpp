// The tray menu's Refresh thread: a burst of clicks costs one thread, and a
// thread that cannot be started is a failed refresh, not the end of the tray.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "refresh_thread.h"

namespace vantrel::shell {
namespace {

TEST(RefreshThread, ClicksWhileARefreshIsPendingOrRunningJoinIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> refreshes{0};
  std::promise<void> entered;
  int threads = 0;
  std::promise<void> finished;

  RefreshThread refresh(
      [&] {
        if (refreshes.fetch_add(1) == 0) entered.set_value();
        released.wait();
      },
      [](const std::string& why) { FAIL() << "unexpected failure: " << why; },
      [&](RefreshThread::Work work) {
        ++threads;
        RefreshThread::start_detached([work = std::move(work), &finished, n = threads] {
          work();
          if (n == 1) finished.set_value();
        });
      });

  for (int i = 0; i < 10000; ++i) refresh.request();
  entered.get_future().wait();
  for (int i = 0; i < 10000; ++i) refresh.request();
  EXPECT_EQ(threads, 1);
  EXPECT_TRUE(refresh.busy());

  release.set_value();
  finished.get_future().wait();
  // busy is cleared after the work, just before the thread ends.
  while (refresh.busy()) std::this_thread::yield();
  EXPECT_EQ(refreshes.load(), 1);

  // Once it has ended, the next click starts a new refresh.
  refresh.request();
  EXPECT_EQ(threads, 2);
  while (refreshes.load() < 2 || refresh.busy()) std::this_thread::yield();
}

TEST(RefreshThread, AThreadThatCannotStartIsReportedAndTheNextClickTriesAgain) {
  std::vector<std::string> reports;
  int attempts = 0;
  RefreshThread refresh(
      [] { ADD_FAILURE() << "no refresh may run without its thread"; },
      [&](const std::string& why) { reports.push_back(why); },
      [&](RefreshThread::Work) {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread");
      });

  refresh.request();
  refresh.request();
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("thread"), std::string::npos) << reports[0];
  EXPECT_FALSE(refresh.busy());
}

}  // namespace
}  // namespace vantrel::shell

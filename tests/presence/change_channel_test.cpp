#include "change_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantrel::presence {
namespace {

using namespace std::chrono_literals;

TEST(ChangeChannel, DeliversEverySignalFromAnotherThreadThenDrainsBeforeClosing) {
  ChangeChannel channel;
  EXPECT_EQ(channel.receive_for(10ms), Received::timed_out);

  constexpr int sent = 10'000;
  std::thread sender([&] {
    for (int i = 0; i < sent; ++i) channel.send();
    channel.close();
    channel.send();  // dropped: the channel is closed
  });
  int received = 0;
  while (channel.receive() == Received::signal) ++received;
  sender.join();

  EXPECT_EQ(received, sent);
  EXPECT_EQ(channel.receive_for(10ms), Received::closed);
}

TEST(ChangeChannel, CloseWakesABlockedReceiver) {
  ChangeChannel channel;
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    channel.close();
  });
  EXPECT_EQ(channel.receive_for(60s), Received::closed);
  closer.join();
}

}  // namespace
}  // namespace vantrel::presence

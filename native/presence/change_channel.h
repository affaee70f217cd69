#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantrel::presence {

// What a wait on a change channel ended with.
enum class Received { signal, timed_out, closed };

// Unbounded first-in-first-out channel of content-less change signals, from
// the platform notifier's thread to the watcher thread. Signals are only
// counted, so a flood of events costs no memory. Signals sent before close()
// are still delivered; sends after it are dropped.
class ChangeChannel {
 public:
  void send();
  void close();

  // Blocks until a signal is pending or the channel is closed and drained.
  Received receive();
  // The same, giving up after `timeout`.
  Received receive_for(std::chrono::nanoseconds timeout);

 private:
  Received take_locked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

}  // namespace vantrel::presence

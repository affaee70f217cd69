#pragma once
#include <mutex>

namespace vantrel::presence {

class ChangeChannel;

// Lets an owner end a presence watcher that runs on another thread.
//
// Not std::stop_token: when the watcher ends while another thread is still
// inside request_stop(), the std::stop_callback's destructor waits on a
// std::binary_semaphore, and the semaphore of GCC 12's libstdc++ can miss
// its wake-up (a Windows build of the watcher's tests stayed stuck there for
// good, after a few hundred stops). The request and the watcher's sign-off
// take one mutex instead: neither ever waits for the other to run code.
class WatcherStop {
 public:
  // Ends the watcher once a refresh in progress (and a burst being gathered,
  // which still gets its refresh) is over, whether it is running yet or not.
  // From any thread, any number of times.
  void request();

 private:
  friend class WatcherStopLink;

  std::mutex mutex_;
  bool requested_ = false;
  ChangeChannel* channel_ = nullptr;  // the running watcher's, while it runs
};

// The running watcher's side: while it lives, a stop request closes
// `channel` (at once, if the request came first).
class WatcherStopLink {
 public:
  WatcherStopLink(WatcherStop* stop, ChangeChannel& channel);
  ~WatcherStopLink();
  WatcherStopLink(const WatcherStopLink&) = delete;
  WatcherStopLink& operator=(const WatcherStopLink&) = delete;

 private:
  WatcherStop* stop_;  // none for a watcher that runs until the program ends
};

}  // namespace vantrel::presence

#include "change_channel.h"

namespace vantrel::presence {

void ChangeChannel::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++pending_;
  }
  changed_.notify_one();
}

void ChangeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

Received ChangeChannel::take_locked() {
  if (pending_ > 0) {
    --pending_;
    return Received::signal;
  }
  return closed_ ? Received::closed : Received::timed_out;
}

Received ChangeChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_ > 0 || closed_; });
  return take_locked();
}

Received ChangeChannel::receive_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  // wait_for measures on the steady clock, so a wall-clock jump cannot
  // stretch or cut the quiet period.
  changed_.wait_for(lock, timeout, [this] { return pending_ > 0 || closed_; });
  return take_locked();
}

}  // namespace vantrel::presence

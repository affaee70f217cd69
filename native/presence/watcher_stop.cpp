#include "watcher_stop.h"

#include "change_channel.h"

namespace vantrel::presence {

void WatcherStop::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  if (channel_ != nullptr) channel_->close();
}

WatcherStopLink::WatcherStopLink(WatcherStop* stop, ChangeChannel& channel) : stop_(stop) {
  if (stop_ == nullptr) return;
  std::lock_guard lock(stop_->mutex_);
  stop_->channel_ = &channel;
  if (stop_->requested_) channel.close();
}

WatcherStopLink::~WatcherStopLink() {
  if (stop_ == nullptr) return;
  std::lock_guard lock(stop_->mutex_);
  stop_->channel_ = nullptr;
}

}  // namespace vantrel::presence

#include "ui_thread_queue.h"

namespace vantrel::shell {

UiThreadQueue& ui_thread_queue() {
  // Never destroyed: detached threads may post until the process ends.
  static auto* queue = new UiThreadQueue;
  return *queue;
}

void post_to_ui_thread(std::function<void()> work) { ui_thread_queue().post(std::move(work)); }

void UiThreadQueue::attach(HWND window) {
  std::lock_guard hold(lock_);
  window_ = window;
  if (!pending_.empty() && !wake_posted_) {
    wake_posted_ = PostMessageW(window_, kRunPostedWork, 0, 0) != 0;
  }
}

void UiThreadQueue::detach() {
  std::lock_guard hold(lock_);
  window_ = nullptr;
  ended_ = true;
  pending_.clear();
}

void UiThreadQueue::post(std::function<void()> work) {
  std::lock_guard hold(lock_);
  if (ended_) return;
  pending_.push_back(std::move(work));
  if (window_ && !wake_posted_) {
    wake_posted_ = PostMessageW(window_, kRunPostedWork, 0, 0) != 0;
  }
}

void UiThreadQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard hold(lock_);
    batch.swap(pending_);
    wake_posted_ = false;
  }
  // Outside the lock: the work may post more.
  for (auto& work : batch) work();
}

}  // namespace vantrel::shell

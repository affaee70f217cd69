#include "ui_thread_queue.h"

#include <map>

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

namespace vantrel::shell {
namespace {

// Timer ids of SetTimer without a window are process-wide; each maps to
// its UiTimer while armed.
std::map<UINT_PTR, UiTimer*>& armed_timers() {
  static std::map<UINT_PTR, UiTimer*> timers;
  return timers;
}

}  // namespace

void UiTimer::start(std::chrono::milliseconds delay, std::function<void()> action) {
  cancel();
  action_ = std::move(action);
  const UINT_PTR id = SetTimer(
      nullptr, 0, static_cast<UINT>(delay.count()), [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        auto found = armed_timers().find(id);
        if (found == armed_timers().end()) return;
        UiTimer* timer = found->second;
        armed_timers().erase(found);
        fire(timer);
      });
  source_ = id;
  if (id) armed_timers()[id] = this;
}

void UiTimer::cancel() {
  if (source_) {
    KillTimer(nullptr, source_);
    armed_timers().erase(source_);
  }
  source_ = 0;
  action_ = nullptr;
}

}  // namespace vantrel::shell

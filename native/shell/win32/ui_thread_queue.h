#pragma once
// The queue behind post_to_ui_thread: work waits in order and the
// single-instance window runs it, woken by one posted message per batch.
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "ui_thread.h"

namespace vantrel::shell {

inline constexpr UINT kRunPostedWork = WM_APP + 0x10;

class UiThreadQueue {
 public:
  // The window that runs the work; work posted before waits for it.
  void attach(HWND window);
  // The loop has ended: later work is dropped.
  void detach();
  void post(std::function<void()> work);
  // On the UI thread, from the window's kRunPostedWork.
  void run_pending();

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> pending_;
  HWND window_ = nullptr;
  bool wake_posted_ = false;
  bool ended_ = false;
};

UiThreadQueue& ui_thread_queue();

}  // namespace vantrel::shell

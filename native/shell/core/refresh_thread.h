#pragma once
// The tray menu's Refresh runs on a thread of its own, one at a time. A click
// while that thread is pending or running joins it: its query would share the
// running CLI run anyway, so a flood of clicks costs one thread, not one each.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::shell {

class RefreshThread {
 public:
  using Work = std::function<void()>;
  // Starts `work` on a new detached thread; throws std::system_error when no
  // thread can be started.
  using Starter = std::function<void(Work)>;
  // Told why no thread could be started, on the caller's thread.
  using FailureReport = std::function<void(const std::string& why)>;

  RefreshThread(Work refresh, FailureReport report_failure, Starter start = start_detached);

  // Starts the refresh unless one is pending or running. Main thread.
  void request();

  // Whether a refresh thread is pending or running.
  bool busy() const { return state_->busy.load(); }

  static void start_detached(Work work);

 private:
  struct State {
    std::atomic<bool> busy{false};
  };

  Work refresh_;
  FailureReport report_failure_;
  Starter start_;
  // Shared with the running thread, which may outlive a request's caller.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vantrel::shell

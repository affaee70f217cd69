// The platform-independent half of the UI timer (ui_thread.h); arming and
// cancelling are each platform's, in its ui_thread file.
#include <functional>
#include <utility>

#include "ui_thread.h"

namespace vantrel::shell {

void UiTimer::fire(UiTimer* timer) {
  // Nothing of the timer is touched once the action runs: it may re-arm the
  // timer or destroy it.
  timer->source_ = 0;
  std::function<void()> action = std::move(timer->action_);
  timer->action_ = nullptr;
  action();
}

}  // namespace vantrel::shell

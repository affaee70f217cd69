#pragma once
// Work for the UI thread, the one that runs the event loop, the window and
// the tray. Each platform's application room implements this header.
#include <chrono>
#include <cstdint>
#include <functional>

namespace vantrel::shell {

// Runs `work` on the UI thread. Callable from any thread, the UI thread
// included; `work` never runs inside this call but from the loop, later, and
// everything posted runs in the order it was posted, whichever threads posted
// it. So a thread's changes keep their order, and work posted from a handler
// runs only after that handler has returned.
void post_to_ui_thread(std::function<void()> work);

// A one-shot timer on the UI thread: start() arms it to run `action` once,
// `delay` later, from the loop; starting it again re-arms it, cancel() or
// destroying it disarms it. The action may destroy the timer (and its
// owner). UI thread only.
class UiTimer {
 public:
  UiTimer() = default;
  ~UiTimer() { cancel(); }
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;

  void start(std::chrono::milliseconds delay, std::function<void()> action);
  void cancel();
  bool pending() const { return source_ != 0; }

 private:
  static void fire(UiTimer* timer);

  std::uintptr_t source_ = 0;  // the platform's handle of the armed timer
  std::function<void()> action_;
};

}  // namespace vantrel::shell

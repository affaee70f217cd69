#pragma once
// One tray per user and logon session.
//
// The lock is a named mutex in the session namespace, keyed by the
// application id and the user's SID. Its holder owns a message-only window
// of the class "<application id>.instance" (named by the SID too), which
//   - takes a second start's hand-over (WM_COPYDATA: working directory and
//     arguments, NUL-separated UTF-16) and answers once the main window is
//     shown;
//   - ends the tray on WM_CLOSE, as the quit item does (installers and
//     uninstallers close it that way);
//   - runs the work posted to the UI thread (ui_thread.h).
// A second start finds that window, hands over and exits 0; a holder that
// does not answer in time is an error, never a second tray.
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::shell {

class SingleInstance {
 public:
  enum class Outcome {
    primary,      // this process holds the lock and its window
    handed_over,  // another instance took our start
    unreachable,  // another instance holds the lock but did not answer; see `error`
    failed,       // no lock or window could be made; see `error`
  };
  struct Handlers {
    std::function<void()> show;  // a second start arrived
    std::function<void()> quit;  // WM_CLOSE
  };
  struct Claim {
    Outcome outcome = Outcome::failed;
    std::unique_ptr<SingleInstance> instance;  // set for `primary`
    std::string error;
  };

  // The window's class name for `application_id`.
  static std::wstring window_class(std::string_view application_id);

  static Claim claim(std::string_view application_id, Handlers handlers,
                     std::chrono::milliseconds patience);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  HWND window() const { return window_; }

 private:
  SingleInstance(HANDLE mutex, Handlers handlers) : mutex_(mutex), handlers_(std::move(handlers)) {}
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);

  HANDLE mutex_;
  Handlers handlers_;
  HWND window_ = nullptr;
  std::wstring class_name_;
};

// Marks a WM_COPYDATA as a hand-over of this program.
inline constexpr ULONG_PTR kHandoverTag = 0x56544852;  // "VTHR"
// A hand-over is a working directory and a command line; more is not one.
inline constexpr DWORD kMaxHandoverBytes = 256 * 1024;

}  // namespace vantrel::shell

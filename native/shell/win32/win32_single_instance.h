#pragma once
// One tray per user and logon session (single_instance.h) on Windows.
//
// The lock is a named mutex in the session namespace, keyed by the
// application id and the user's SID. Its holder owns a message-only window
// of the class "<application id>.instance" (named by the SID too), which
//   - takes a second start's hand-over (WM_COPYDATA: working directory and
//     arguments, NUL-separated UTF-16) and answers once the hand-over handler
//     has run (it shows the main window);
//   - ends the tray on WM_CLOSE, as the quit item does (installers and
//     uninstallers close it that way);
//   - runs the work posted to the UI thread (ui_thread.h).
// A second start finds that window, hands over and exits 0; a holder that
// does not answer in time is an error, never a second tray.
#include <windows.h>

#include <functional>
#include <string>

#include "single_instance.h"

namespace vantrel::shell {

class Win32SingleInstance final : public SingleInstance {
 public:
  Win32SingleInstance(HANDLE mutex, HandoverHandler on_handover)
      : mutex_(mutex), on_handover_(std::move(on_handover)) {}
  ~Win32SingleInstance() override;
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  // Creates the instance window; the error text on failure.
  bool create_window(const std::wstring& class_name, const std::wstring& title,
                     std::string* error);
  // WM_CLOSE on the instance window ends the tray through `quit`.
  void set_close_handler(std::function<void()> quit) { on_close_ = std::move(quit); }

 private:
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  bool receive_handover(const COPYDATASTRUCT& data);

  HANDLE mutex_;
  HandoverHandler on_handover_;
  std::function<void()> on_close_;
  HWND window_ = nullptr;
  std::wstring class_name_;
};

}  // namespace vantrel::shell

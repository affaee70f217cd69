#pragma once
// The popover window `main`, on one platform: created hidden and centred
// from its definition (app_config.h), shown on demand, hidden instead of
// closed so its page and the page's state survive. Each platform's
// application room implements it. UI thread only.
#include <functional>

namespace vantrel::shell {

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // Show, focus (to the front), restore: each attempted whatever the one
  // before did, on every call. A window the user moved or resized comes back
  // where and as it was left.
  virtual void show() = 0;

  // A close request hides the window. With `quit` set, it then calls it:
  // while the tray icon is shown nowhere, nothing else could bring the window
  // back. Null goes back to hiding only.
  virtual void set_quit_on_close(std::function<void()> quit) = 0;
};

}  // namespace vantrel::shell

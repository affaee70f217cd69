#pragma once
// The popover window `main`: created hidden, given its page once the tray is
// up, shown on demand, hidden instead of closed so the page and its state
// survive.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "app_config.h"

namespace vantrel::shell {

class MainWindow {
 public:
  // Creates the window hidden and centred, still without content. With
  // `hide_on_close`, a close request hides the window instead.
  static std::unique_ptr<MainWindow> create(GtkApplication* application,
                                            const WindowDefinition& definition,
                                            bool hide_on_close, std::string* error);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes `view` the window's content and starts loading `start_uri` in it,
  // hidden or not. Once; the window takes a reference to the view.
  void load_page(WebKitWebView* view, const std::string& start_uri);
  bool has_page() const { return view_ != nullptr; }

  // Show, focus (to the front), restore: each attempted whatever the one
  // before did. Main thread.
  void show();

  // With `quit` set, a close request hides the window and then calls it
  // (while the tray icon is nowhere to be seen); null goes back to hiding.
  void set_quit_on_close(std::function<void()> quit) { quit_on_close_ = std::move(quit); }

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  explicit MainWindow(GtkWindow* window) : window_(window) {}
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_ = nullptr;
  // Where the user left the window when it was last hidden.
  bool hidden_by_close_ = false;
  std::function<void()> quit_on_close_;
  int hidden_x_ = 0;
  int hidden_y_ = 0;
};

}  // namespace vantrel::shell

#pragma once
// The popover window `main` on GTK: created hidden, given its content (the
// web view) once the tray is up, shown on demand, hidden instead of closed
// so the page and its state survive.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app_config.h"
#include "main_window.h"

namespace vantrel::shell {

class GtkMainWindow final : public MainWindow {
 public:
  // Creates the window hidden and centred, still without content. With
  // `hide_on_close`, a close request hides the window instead.
  static std::unique_ptr<GtkMainWindow> create(GtkApplication* application,
                                               const WindowDefinition& definition,
                                               bool hide_on_close, std::string* error);
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  // Makes `content` what the window shows, hidden or not. Once.
  void set_content(GtkWidget* content);
  bool has_content() const { return has_content_; }
  GtkWindow* window() const { return window_; }

  void show() override;
  void set_quit_on_close(std::function<void()> quit) override { quit_on_close_ = std::move(quit); }

 private:
  explicit GtkMainWindow(GtkWindow* window) : window_(window) {}
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self);

  GtkWindow* window_;
  bool has_content_ = false;
  // Where the user left the window when it was last hidden.
  bool hidden_by_close_ = false;
  std::function<void()> quit_on_close_;
  int hidden_x_ = 0;
  int hidden_y_ = 0;
};

}  // namespace vantrel::shell

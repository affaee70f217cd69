#include "gtk_main_window.h"

namespace vantrel::shell {
// A close request hides the window; the page keeps running.
gboolean GtkMainWindow::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  gtk_window_get_position(self->window_, &self->hidden_x_, &self->hidden_y_);
  self->hidden_by_close_ = true;
  gtk_widget_hide(widget);
  if (self->quit_on_close_) self->quit_on_close_();
  return TRUE;
}

std::unique_ptr<GtkMainWindow> GtkMainWindow::create(GtkApplication* application,
                                                     const WindowDefinition& definition,
                                                     bool hide_on_close, std::string* error) {
  GtkWidget* widget = gtk_application_window_new(application);
  if (!widget) {
    if (error) *error = "cannot create the main window";
    return nullptr;
  }
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, std::string(definition.label).c_str());
  gtk_window_set_role(window, std::string(definition.label).c_str());
  gtk_window_set_title(window, std::string(definition.title).c_str());
  gtk_window_set_icon_name(window, std::string(definition.icon_name).c_str());
  gtk_window_set_default_size(window, definition.width, definition.height);
  GdkGeometry hints{};
  hints.min_width = definition.min_width;
  hints.min_height = definition.min_height;
  hints.max_width = definition.max_width;
  hints.max_height = G_MAXSHORT;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_decorated(window, definition.decorated);
  gtk_window_set_resizable(window, definition.resizable);
  if (definition.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(window, FALSE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);

  // Realized but not mapped: the hidden window exists on the display from
  // the start, and showing it later needs no extra set-up.
  gtk_widget_realize(widget);
  auto main_window = std::unique_ptr<GtkMainWindow>(new GtkMainWindow(window));
  if (hide_on_close) {
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), main_window.get());
  }
  if (definition.visible_at_start) main_window->show();
  return main_window;
}

void GtkMainWindow::set_content(GtkWidget* content) {
  if (has_content_) return;
  has_content_ = true;
  gtk_container_add(GTK_CONTAINER(window_), content);
  gtk_widget_show(content);  // the content is ready; the window stays as it is
}

GtkMainWindow::~GtkMainWindow() { gtk_widget_destroy(GTK_WIDGET(window_)); }

void GtkMainWindow::show() {
  // Centred once, by the first show; afterwards the window comes back where
  // the user left it (GTK would centre it again for its new size).
  if (hidden_by_close_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
    gtk_window_move(window_, hidden_x_, hidden_y_);
  }
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_present(window_);
  gtk_window_deiconify(window_);
}

}  // namespace vantrel::shell

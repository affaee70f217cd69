#include "wayland_menu_anchor.h"

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vantrel::shell {
bool WaylandMenuAnchor::on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

bool WaylandMenuAnchor::available() { return on_wayland() && gtk_layer_is_supported(); }

WaylandMenuAnchor::~WaylandMenuAnchor() {
  if (window_) gtk_widget_destroy(window_);
}

void WaylandMenuAnchor::place(int x, int y, std::function<void(GdkWindow*)> ready) {
  ready_ = std::move(ready);
  if (window_) gtk_widget_destroy(window_);  // a new place may be on another output
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_default_size(window, 1, 1);
  gtk_widget_set_app_paintable(window_, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
    gtk_widget_set_visual(window_, rgba);
  }
  g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);

  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "vantrel-tray-menu");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) {
    gtk_layer_set_monitor(window, monitor);
    gdk_monitor_get_geometry(monitor, &area);
  }
  // Anchored to the bar's edge with no exclusive zone of its own, the
  // surface is laid out in the room the bar leaves: just below a bar at the
  // top, just above one at the bottom.
  const bool upper_half = y - area.y < area.height / 2;
  gtk_layer_set_anchor(window, upper_half ? GTK_LAYER_SHELL_EDGE_TOP : GTK_LAYER_SHELL_EDGE_BOTTOM,
                       TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x > area.x ? x - area.x : 0);
  gtk_layer_set_exclusive_zone(window, 0);
  // The keyboard too, while the menu is open: its items can be chosen with
  // the arrow keys and Return, and Escape closes it.
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);

  g_signal_connect(window_, "map-event", G_CALLBACK(&WaylandMenuAnchor::on_map), this);
  gtk_widget_realize(window_);
  // Clicks go through the pixel to whatever is below.
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(window_, nothing);
  cairo_region_destroy(nothing);
  gtk_widget_show(window_);
}

int WaylandMenuAnchor::on_map(GtkWidget*, void*, void* data) {
  // Out of the map event's handling: a menu opened from inside it would take
  // the map event for the click that opened it.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WaylandMenuAnchor*>(data);
        if (self->ready_ && self->window_) {
          auto ready = std::move(self->ready_);
          self->ready_ = nullptr;
          ready(gtk_widget_get_window(self->window_));
        }
        return G_SOURCE_REMOVE;
      },
      data);
  return FALSE;
}

void WaylandMenuAnchor::hide() {
  ready_ = nullptr;
  if (window_) gtk_widget_hide(window_);
}

}  // namespace vantrel::shell

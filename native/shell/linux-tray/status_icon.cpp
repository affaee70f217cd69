// GtkStatusIcon is deprecated in GTK 3 but remains the only way to reach the
// XEmbed system tray.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "status_icon.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>

#include "tray_pictures.h"

namespace vantrel::shell {

bool StatusIcon::available() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

bool StatusIcon::tray_present() {
#ifdef GDK_WINDOWING_X11
  if (!available()) return false;
  // The XEmbed system tray owns the selection _NET_SYSTEM_TRAY_S<screen>.
  GdkScreen* screen = gdk_screen_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
  const std::string name =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Atom selection = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
#else
  return false;
#endif
}

StatusIcon::StatusIcon(GtkTrayMenu& menu, Handlers handlers)
    : menu_(menu), handlers_(std::move(handlers)) {
  // Shown from the start: hiding the icon, or naming it (which takes its
  // window down and up again), just after it was made leaves GTK's count of
  // pending resizes behind its window, and the tray's first resize then
  // prints a Gdk-CRITICAL (gdk_window_thaw_toplevel_updates). Its window
  // class is the program's name, the application id.
  icon_ = gtk_status_icon_new();
  gtk_status_icon_set_title(icon_, "Vantrel");
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIcon::on_button_release),
                   this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&StatusIcon::on_popup_menu), this);
  g_signal_connect(icon_, "size-changed", G_CALLBACK(&StatusIcon::on_size_changed), this);
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(&StatusIcon::on_embedded), this);
}

StatusIcon::~StatusIcon() {
  g_signal_handlers_disconnect_matched(icon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
}

void StatusIcon::set_picture(const StatusPicture& picture) {
  picture_ = picture;
  show_fitting_size();
}

void StatusIcon::show_fitting_size() {
  const TrayPicture* chosen = size_for_room(picture_, size_);
  if (!chosen) return;
  const std::size_t bytes = static_cast<std::size_t>(chosen->width) * chosen->height * 4;
  if (chosen->width <= 0 || chosen->height <= 0 || chosen->rgba.size() < bytes) return;
  GBytes* data = g_bytes_new(chosen->rgba.data(), bytes);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, chosen->width,
                                                chosen->height, chosen->width * 4);
  g_bytes_unref(data);
  if (size_ > 0 && chosen->width > size_) {
    // Less room than the smallest picture: scaled down, never clipped.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size_, size_, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
  }
  gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
  g_object_unref(pixbuf);
}

void StatusIcon::set_tooltip(const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon_, text.c_str());
}

void StatusIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

bool StatusIcon::embedded() const {
  return gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_);
}

int StatusIcon::on_button_release(GtkStatusIcon*, void* event, void* self) {
  // The window opens when the left button comes up; a press, other buttons
  // and the pointer passing over do nothing.
  const auto* button = static_cast<const GdkEventButton*>(event);
  if (button->type != GDK_BUTTON_RELEASE || button->button != GDK_BUTTON_PRIMARY) return FALSE;
  static_cast<StatusIcon*>(self)->handlers_.left_click();
  return TRUE;
}

void StatusIcon::on_popup_menu(GtkStatusIcon* icon, unsigned button, unsigned time, void* self) {
  static_cast<StatusIcon*>(self)->menu_.popup_at_icon(icon, button, time);
}

int StatusIcon::on_size_changed(GtkStatusIcon*, int size, void* self) {
  auto* icon = static_cast<StatusIcon*>(self);
  icon->size_ = size;
  icon->show_fitting_size();
  return TRUE;  // handled: GTK need not scale a picture of its own
}

void StatusIcon::on_embedded(GtkStatusIcon*, void*, void* self) {
  auto* icon = static_cast<StatusIcon*>(self);
  if (icon->handlers_.embedded_changed) icon->handlers_.embedded_changed(icon->embedded());
}

}  // namespace vantrel::shell

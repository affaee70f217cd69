// GtkStatusIcon is deprecated in GTK 3 but remains the only way to reach the
// XEmbed system tray.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "status_icon.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vantrel::shell {
namespace {

constexpr const char* kItemKey = "vantrel-tray-item";

}  // namespace

bool StatusIcon::available() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

StatusIcon::StatusIcon(const std::vector<TrayMenuItem>& items, std::function<void()> left_click,
                       ItemHandler on_item)
    : left_click_(std::move(left_click)), on_item_(std::move(on_item)) {
  icon_ = gtk_status_icon_new();
  gtk_status_icon_set_visible(icon_, FALSE);
  gtk_status_icon_set_name(icon_, "vantrel-tray");
  gtk_status_icon_set_title(icon_, "Vantrel");
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIcon::on_button_release),
                   this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&StatusIcon::on_popup_menu), this);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  add_items(menu_, items);
  gtk_widget_show_all(menu_);
}

StatusIcon::~StatusIcon() {
  g_signal_handlers_disconnect_matched(icon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void StatusIcon::add_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items) {
  using Kind = TrayMenuItem::Kind;
  for (const TrayMenuItem& spec : items) {
    GtkWidget* item = nullptr;
    const std::string label(spec.text);
    switch (spec.kind) {
      case Kind::separator: item = gtk_separator_menu_item_new(); break;
      case Kind::check:
        item = gtk_check_menu_item_new_with_label(label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
        break;
      case Kind::plain:
      case Kind::submenu: item = gtk_menu_item_new_with_label(label.c_str()); break;
    }
    if (spec.kind != Kind::separator) {
      gtk_widget_set_sensitive(item, spec.enabled);
      if (spec.kind == Kind::submenu) {
        GtkWidget* submenu = gtk_menu_new();
        add_items(submenu, spec.children);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      } else {
        g_object_set_data(G_OBJECT(item), kItemKey, const_cast<TrayMenuItem*>(&spec));
        g_signal_connect(item, "activate", G_CALLBACK(&StatusIcon::on_menu_item), this);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

void StatusIcon::set_picture(const TrayPicture& picture) {
  const std::size_t size = static_cast<std::size_t>(picture.width) * picture.height * 4;
  if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() < size) return;
  GBytes* bytes = g_bytes_new(picture.rgba.data(), size);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                                picture.height, picture.width * 4);
  g_bytes_unref(bytes);
  gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
  g_object_unref(pixbuf);
}

void StatusIcon::set_tooltip(const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon_, text.c_str());
}

void StatusIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

void StatusIcon::on_menu_item(GtkWidget* widget, void* self) {
  const auto* spec = static_cast<const TrayMenuItem*>(g_object_get_data(G_OBJECT(widget), kItemKey));
  if (!spec || !spec->enabled || spec->id.empty()) return;
  static_cast<StatusIcon*>(self)->on_item_(spec->id);
}

int StatusIcon::on_button_release(GtkStatusIcon*, void* event, void* self) {
  // The window opens when the left button comes up; a press, other buttons
  // and the pointer passing over do nothing.
  const auto* button = static_cast<const GdkEventButton*>(event);
  if (button->type != GDK_BUTTON_RELEASE || button->button != GDK_BUTTON_PRIMARY) return FALSE;
  static_cast<StatusIcon*>(self)->left_click_();
  return TRUE;
}

void StatusIcon::on_popup_menu(GtkStatusIcon* icon, unsigned button, unsigned time, void* self) {
  gtk_menu_popup(GTK_MENU(static_cast<StatusIcon*>(self)->menu_), nullptr, nullptr,
                 gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace vantrel::shell

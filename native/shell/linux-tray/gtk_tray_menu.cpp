// gtk_menu_popup and gtk_status_icon_position_menu are deprecated in GTK 3,
// but the newer calls need a window of ours to anchor the menu to, and a
// tray menu has none.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "gtk_tray_menu.h"

#include <gtk/gtk.h>

#include <string>

namespace vantrel::shell {
namespace {

constexpr const char* kItemKey = "vantrel-tray-item";

const TrayMenuItem* spec_of(GtkWidget* widget) {
  return static_cast<const TrayMenuItem*>(g_object_get_data(G_OBJECT(widget), kItemKey));
}

}  // namespace

GtkTrayMenu::GtkTrayMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item)
    : on_item_(std::move(on_item)) {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  add_items(menu_, items);
  gtk_widget_show_all(menu_);
}

GtkTrayMenu::~GtkTrayMenu() {
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void GtkTrayMenu::add_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items) {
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
        g_signal_connect(item, "activate", G_CALLBACK(&GtkTrayMenu::on_activate), this);
        if (spec.kind == Kind::check) {
          g_signal_connect(item, "toggled", G_CALLBACK(&GtkTrayMenu::on_toggled), this);
        }
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

void GtkTrayMenu::popup_at_icon(GtkStatusIcon* icon, unsigned button, unsigned time) {
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                 time);
}

void GtkTrayMenu::popup_at_pointer() {
  // No position function: GTK places the menu at the pointer.
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, 0,
                 gtk_get_current_event_time());
}

void GtkTrayMenu::on_activate(GtkWidget* widget, void* self) {
  const TrayMenuItem* spec = spec_of(widget);
  if (!spec || !spec->enabled || spec->id.empty()) return;
  static_cast<GtkTrayMenu*>(self)->on_item_(spec->id);
}

void GtkTrayMenu::on_toggled(GtkWidget* widget, void*) {
  // A check item tells a fixed state ("This machine" is what the tray
  // shows): GTK flips it on a click, so put it back, as the dbusmenu does.
  const TrayMenuItem* spec = spec_of(widget);
  auto* check = GTK_CHECK_MENU_ITEM(widget);
  if (spec && gtk_check_menu_item_get_active(check) != spec->checked) {
    gtk_check_menu_item_set_active(check, spec->checked);
  }
}

}  // namespace vantrel::shell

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
// A menu not on screen by then never will be.
constexpr guint kMenuMapDeadlineMs = 1500;

const TrayMenuItem* spec_of(GtkWidget* widget) {
  return static_cast<const TrayMenuItem*>(g_object_get_data(G_OBJECT(widget), kItemKey));
}

}  // namespace

GtkTrayMenu::GtkTrayMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item)
    : items_(items), on_item_(std::move(on_item)) {
  build_menu();
  // Ending with the menu open (a signal to quit) closes it first: sway 1.7
  // falls over when a client goes away with a popup of a layer surface open.
  if (GApplication* application = g_application_get_default()) {
    g_signal_connect(application, "shutdown", G_CALLBACK(&GtkTrayMenu::on_shutdown), this);
  }
}

GtkTrayMenu::~GtkTrayMenu() {
  if (GApplication* application = g_application_get_default()) {
    g_signal_handlers_disconnect_by_data(application, this);
  }
  if (map_deadline_) g_source_remove(map_deadline_);
  drop_menu();
}

void GtkTrayMenu::build_menu() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  add_items(menu_, items_);
  gtk_widget_show_all(menu_);
  g_signal_connect(menu_, "deactivate", G_CALLBACK(&GtkTrayMenu::on_deactivate), this);
}

void GtkTrayMenu::drop_menu() {
  g_signal_handlers_disconnect_by_data(menu_, this);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  menu_ = nullptr;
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

bool GtkTrayMenu::popup_for_host(int x, int y) {
  if (!WaylandMenuAnchor::on_wayland()) {
    // No position function: GTK places the menu at the pointer.
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, 0,
                   gtk_get_current_event_time());
    give_up_unless_mapped();
    return true;
  }
  if (!WaylandMenuAnchor::available()) return false;
  gtk_menu_popdown(GTK_MENU(menu_));  // asked again while open: open it anew there
  // A fresh menu each time: a GTK menu that has been chosen from once does
  // not open again as a popup of a layer surface (it closes at once).
  drop_menu();
  build_menu();
  anchor_.place(x, y, [this](GdkWindow* anchor) {
    // The host's click is the reason the menu opens; GTK wants an event
    // that says which pointer it came from.
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    click->button.window = GDK_WINDOW(g_object_ref(anchor));
    click->button.button = GDK_BUTTON_SECONDARY;
    click->button.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(anchor));
    if (seat) gdk_event_set_device(click, gdk_seat_get_pointer(seat));
    const GdkRectangle corner{0, 0, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_), anchor, &corner, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, click);
    gdk_event_free(click);
    give_up_unless_mapped();
  });
  return true;
}

void GtkTrayMenu::give_up_unless_mapped() {
  if (map_deadline_) g_source_remove(map_deadline_);
  map_deadline_ = g_timeout_add(
      kMenuMapDeadlineMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkTrayMenu*>(data);
        self->map_deadline_ = 0;
        if (!gtk_widget_get_mapped(gtk_widget_get_toplevel(self->menu_))) {
          gtk_menu_popdown(GTK_MENU(self->menu_));  // lets go of its grabs
          self->anchor_.hide();
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkTrayMenu::on_shutdown(GApplication*, void* data) {
  auto* self = static_cast<GtkTrayMenu*>(data);
  gtk_menu_popdown(GTK_MENU(self->menu_));
  self->anchor_.hide();
  gdk_display_flush(gdk_display_get_default());
}

void GtkTrayMenu::on_deactivate(GtkWidget*, void* data) {
  auto* self = static_cast<GtkTrayMenu*>(data);
  if (self->map_deadline_) g_source_remove(self->map_deadline_);
  self->map_deadline_ = 0;
  // After the chosen item's handler (GTK closes the menu first, then
  // activates the item): the anchor is the menu's parent until the menu is
  // gone.
  g_idle_add(
      [](gpointer d) -> gboolean {
        static_cast<GtkTrayMenu*>(d)->anchor_.hide();
        return G_SOURCE_REMOVE;
      },
      self);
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

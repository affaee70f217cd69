#pragma once
// The tray menu as a GtkMenu: what the XEmbed icon pops up, and what a
// StatusNotifierItem host that asks for ContextMenu (and never reads the
// exported dbusmenu) gets at the pointer. Same items, states and handler as
// the dbusmenu one. Main thread only.
#include <functional>
#include <string_view>
#include <vector>

#include "tray_menu.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace vantrel::shell {

class GtkTrayMenu {
 public:
  using ItemHandler = std::function<void(std::string_view id)>;

  GtkTrayMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item);
  ~GtkTrayMenu();
  GtkTrayMenu(const GtkTrayMenu&) = delete;
  GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;

  // Below or above the XEmbed icon, for the click that asked for it.
  void popup_at_icon(GtkStatusIcon* icon, unsigned button, unsigned time);
  // Where the pointer is: the host gave only screen coordinates.
  void popup_at_pointer();

 private:
  void add_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items);
  static void on_activate(GtkWidget* widget, void* self);
  static void on_toggled(GtkWidget* widget, void* self);

  ItemHandler on_item_;
  GtkWidget* menu_ = nullptr;
};

}  // namespace vantrel::shell

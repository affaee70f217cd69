#pragma once
// The tray menu as a GtkMenu: what the XEmbed icon pops up, and what a
// StatusNotifierItem host that asks for ContextMenu (and never reads the
// exported dbusmenu) gets at the pointer. Same items, states and handler as
// the dbusmenu one. Main thread only.
#include <functional>
#include <string_view>
#include <vector>

#include "tray_menu.h"
#include "wayland_menu_anchor.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GApplication GApplication;

namespace vantrel::shell {

class GtkTrayMenu {
 public:
  using ItemHandler = std::function<void(std::string_view id)>;

  // `items` outlives the menu.
  GtkTrayMenu(const std::vector<TrayMenuItem>& items, ItemHandler on_item);
  ~GtkTrayMenu();
  GtkTrayMenu(const GtkTrayMenu&) = delete;
  GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;

  // Below or above the XEmbed icon, for the click that asked for it.
  void popup_at_icon(GtkStatusIcon* icon, unsigned button, unsigned time);
  // For a host that asks for the menu with ContextMenu(x, y): at the pointer
  // on X11; on Wayland beside the bar at (x, y), where the compositor
  // offers the layer shell. False when it cannot be shown there (Wayland
  // without the layer shell): nothing is left grabbed then.
  bool popup_for_host(int x, int y);

 private:
  void build_menu();
  void drop_menu();
  void add_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items);
  static void on_activate(GtkWidget* widget, void* self);
  static void on_toggled(GtkWidget* widget, void* self);
  static void on_deactivate(GtkWidget* menu, void* self);
  static void on_shutdown(GApplication* application, void* self);
  // A menu the display never maps must not keep its grab: the window would
  // then ignore its close button and the first click in it.
  void give_up_unless_mapped();

  const std::vector<TrayMenuItem>& items_;  // the menu model, which lives for the process
  ItemHandler on_item_;
  GtkWidget* menu_ = nullptr;
  WaylandMenuAnchor anchor_;
  unsigned map_deadline_ = 0;

};

}  // namespace vantrel::shell

#pragma once
// The classic XEmbed tray icon (GtkStatusIcon) with a GtkMenu, for X11 panels
// that have only the old system tray and no StatusNotifierWatcher. Main
// thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tray_menu.h"
#include "tray_state.h"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace vantrel::shell {

class StatusIcon {
 public:
  using ItemHandler = std::function<void(std::string_view id)>;

  // Created hidden.
  StatusIcon(const std::vector<TrayMenuItem>& items, std::function<void()> left_click,
             ItemHandler on_item);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  void set_picture(const TrayPicture& picture);
  void set_tooltip(const std::string& text);
  void set_visible(bool visible);

  // GtkStatusIcon lives only on X11.
  static bool available();

 private:
  void add_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items);
  static void on_menu_item(GtkWidget* widget, void* self);
  static int on_button_release(GtkStatusIcon*, void* event, void* self);
  static void on_popup_menu(GtkStatusIcon*, unsigned button, unsigned time, void* self);

  std::function<void()> left_click_;
  ItemHandler on_item_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace vantrel::shell

#pragma once
// The classic XEmbed tray icon (GtkStatusIcon), for X11 panels that have
// only the old system tray and no StatusNotifierItem host. Main thread only.
#include <functional>
#include <string>

#include "gtk_tray_menu.h"
#include "tray_state.h"

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace vantrel::shell {

class StatusIcon {
 public:
  struct Handlers {
    std::function<void()> left_click;
    std::function<void(bool embedded)> embedded_changed;  // a tray took or dropped it
  };

  // Created shown. `menu` outlives the icon.
  StatusIcon(GtkTrayMenu& menu, Handlers handlers);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  // Shows the largest size of `picture` that fits the room the tray gives.
  void set_picture(const StatusPicture& picture);
  void set_tooltip(const std::string& text);
  void set_visible(bool visible);
  bool embedded() const;

  // GtkStatusIcon lives only on X11.
  static bool available();
  // Whether an XEmbed system tray runs on the default screen right now.
  static bool tray_present();

 private:
  void show_fitting_size();
  static int on_button_release(GtkStatusIcon*, void* event, void* self);
  static void on_popup_menu(GtkStatusIcon*, unsigned button, unsigned time, void* self);
  static int on_size_changed(GtkStatusIcon*, int size, void* self);
  static void on_embedded(GtkStatusIcon*, void* spec, void* self);

  GtkTrayMenu& menu_;
  Handlers handlers_;
  GtkStatusIcon* icon_ = nullptr;
  StatusPicture picture_;
  int size_ = 0;  // what the tray last offered; 0 before it said
};

}  // namespace vantrel::shell

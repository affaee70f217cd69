#pragma once
// Somewhere for the tray menu to open on Wayland. A menu there must belong to
// a surface of the program (it becomes a popup of it), and a tray icon drawn
// by a bar that only asks for ContextMenu (swaybar) gives the program none:
// a menu popped up without one is never mapped. On compositors with the
// layer shell (wlroots-based: sway, Hyprland, labwc, ...; KDE) this is a
// see-through overlay surface of one pixel next to the bar, at the icon's
// place, that takes no input. Main thread only.
#include <functional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;

namespace vantrel::shell {

class WaylandMenuAnchor {
 public:
  // Whether the display is a Wayland one.
  static bool on_wayland();
  // Whether the compositor offers the layer shell.
  static bool available();

  WaylandMenuAnchor() = default;
  ~WaylandMenuAnchor();
  WaylandMenuAnchor(const WaylandMenuAnchor&) = delete;
  WaylandMenuAnchor& operator=(const WaylandMenuAnchor&) = delete;

  // Puts the anchor beside the bar where (x, y) of the desktop's layout is
  // (the host's ContextMenu coordinates: the icon's corner), on that output,
  // and calls `ready` with its surface once the compositor shows it.
  void place(int x, int y, std::function<void(GdkWindow*)> ready);
  // Takes it off the screen again.
  void hide();

 private:
  static int on_map(GtkWidget* widget, void* event, void* self);

  GtkWidget* window_ = nullptr;
  std::function<void(GdkWindow*)> ready_;
};

}  // namespace vantrel::shell

#pragma once
// The desktop's own appearance preferences, followed live by the window's
// page: the colour scheme (dark or light) and more contrast.
//
// Where they come from, first found wins:
//   1. the desktop portal's Settings interface, namespace
//      org.freedesktop.appearance, keys `color-scheme` (0 no preference,
//      1 dark, 2 light) and `contrast` (0 no preference, 1 more), which GNOME
//      and KDE keep;
//   2. GNOME's own settings, org.gnome.desktop.interface `color-scheme` and
//      org.gnome.desktop.a11y.interface `high-contrast`, where no portal
//      answers;
//   3. the GTK theme (a dark variant, a HighContrast theme) otherwise.
//
// A dark preference asks GTK for the theme's dark variant, which WebKit
// hands to the page as prefers-color-scheme. More contrast cannot be told to
// the page through the web view, so the page's root element is marked with
// the class `desktop-high-contrast` instead.
//
// The window and the web view are given the page's ground colour (light or
// dark, as the page will be): shown before the page has painted, the window
// shows its ground rather than a white or grey frame.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace vantrel::shell {

class DesktopAppearance {
 public:
  // Starts following for `view` (which it keeps a reference to), shown in
  // `window`. Main thread.
  DesktopAppearance(WebKitWebView* view, GtkWindow* window);
  ~DesktopAppearance();
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;

 private:
  enum class Scheme { NoPreference, Dark, Light };

  void read_portal(const char* key);
  void portal_value(const char* key, GVariant* value);
  void follow_gnome_settings();
  void apply();
  void apply_contrast_to_page(bool more);
  void apply_ground(bool dark);

  static void on_portal_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_portal_changed(GDBusConnection*, const char*, const char*, const char*,
                                const char*, GVariant* parameters, gpointer self);
  static void on_gnome_changed(GSettings*, const char*, gpointer self);
  static void on_gtk_theme_changed(GObject*, GParamSpec*, gpointer self);

  WebKitWebView* view_;
  GtkWindow* window_;
  GtkCssProvider* window_ground_;
  GtkSettings* gtk_settings_;
  // What GTK was asked for before this class touched it: "no preference"
  // hands the choice back to it.
  gboolean theme_prefers_dark_ = FALSE;
  GDBusConnection* bus_ = nullptr;
  guint portal_subscription_ = 0;
  GCancellable* cancellable_;
  GSettings* gnome_interface_ = nullptr;
  GSettings* gnome_a11y_ = nullptr;
  gulong theme_handler_ = 0;
  WebKitUserScript* contrast_script_ = nullptr;

  // Values the portal gave; empty while it gave none.
  std::optional<Scheme> portal_scheme_;
  std::optional<bool> portal_contrast_;
  std::optional<bool> applied_contrast_;
};

}  // namespace vantrel::shell

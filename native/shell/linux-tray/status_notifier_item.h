#pragma once
// The tray icon as a StatusNotifierItem on the session bus: what modern Linux
// panels (KDE, GNOME with the AppIndicator extension, waybar, xfce) show.
// Main thread only.
#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tray_state.h"
#include "ui_thread.h"

namespace vantrel::shell {

class StatusNotifierItem {
 public:
  struct Handlers {
    std::function<void()> activate;      // a left click
    // A host that draws no menu of its own; where it asks for it, in the
    // desktop's coordinates.
    std::function<void(int x, int y)> context_menu;
    // Whether a host (a panel that shows items) is registered with the
    // watcher: told once when first known, then on every change.
    std::function<void(bool present)> host_changed;
    // Once: the watcher has answered the first registration (either way),
    // or there is no watcher to register with.
    std::function<void()> settled;
    // How many calls hosts have made on the item's menu so far.
    std::function<std::size_t()> menu_calls;
  };

  // Exports the item at /StatusNotifierItem with `menu_path` as its menu,
  // owns org.kde.StatusNotifierItem-<pid>-<n> and registers with every
  // StatusNotifierWatcher that appears on the bus, now or later, again when
  // a host appears, and again when the watcher has dropped it.
  static std::unique_ptr<StatusNotifierItem> create(GDBusConnection* connection,
                                                    std::string menu_path, StatusPicture picture,
                                                    std::string tooltip, Handlers handlers,
                                                    std::string* error);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_picture(StatusPicture picture);
  void set_tooltip(std::string text);
  // Gives up the bus name so that hosts drop the item at once.
  void withdraw();


 private:
  StatusNotifierItem(GDBusConnection* connection, std::string menu_path, StatusPicture picture,
                     std::string tooltip, Handlers handlers);
  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_name_owner_changed(GDBusConnection*, const char* sender, const char* path,
                                    const char* interface, const char* signal,
                                    GVariant* parameters, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const char* sender, const char* path,
                                const char* interface, const char* signal, GVariant* parameters,
                                gpointer self);

  void register_with_watcher();
  void send_registration();
  static void on_registration_done(GObject* connection, GAsyncResult* result, gpointer self);
  // Asks the watcher whether a host is registered; tells host_changed.
  void check_hosts();
  void set_host_present(bool present);
  void settle();
  // Asks the watcher for its items; registers again when this one is missing.
  void check_registration();
  void read_watcher_property(const char* property, GAsyncReadyCallback done);
  bool is_this_item(std::string_view entry) const;
  void emit(const char* signal, GVariant* parameters);
  void emit_properties_changed(const char* property, GVariant* value);
  void emit_properties_changed(GVariantBuilder* changed);
  // Tells Id and Menu again after a registration, at the `step`th of a few
  // moments (see kIdentityRepeats), unless a host has read the menu since.
  void repeat_identity(std::size_t step);
  std::size_t menu_calls() const { return handlers_.menu_calls ? handlers_.menu_calls() : 0; }
  GVariant* pixmap_variant() const;
  GVariant* tooltip_variant() const;

  GDBusConnection* connection_;
  std::string menu_path_;
  std::string bus_name_;
  StatusPicture picture_;
  std::string tooltip_;
  Handlers handlers_;
  guint registration_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  guint signals_id_ = 0;
  guint departures_id_ = 0;
  UiTimer recheck_;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  enum class Host { unknown, absent, present } host_ = Host::unknown;
  bool settled_ = false;
  int register_attempts_ = 0;
  bool registering_ = false;        // a registration call awaits its answer
  bool dropped_while_registering_ = false;  // look again once it has its answer
  UiTimer retry_;
  UiTimer identity_repeat_;
  std::size_t menu_calls_at_registration_ = 0;
  GCancellable* cancellable_;
};

}  // namespace vantrel::shell

#include "status_notifier_item.h"

#include <unistd.h>

#include <iterator>
#include <utility>

namespace vantrel::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemId = "vantrel-tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kRegisterAttempts = 20;
constexpr std::chrono::milliseconds kRegisterRetry{250};
constexpr std::chrono::milliseconds kHostRecheck{1000};
constexpr std::chrono::milliseconds kWedgedWatcherRecheck{5000};
// A watcher that has not answered by then will not: the item goes on as if
// there were no host (the XEmbed icon steps in) instead of waiting for
// GDBus's own 25 seconds.
constexpr int kWatcherCallTimeoutMs = 3000;
// GNOME Shell's AppIndicator extension (43) clears an item's Id and Menu
// when it learns that the item's bus name has an owner, and may learn that
// only after it has read them; it then asks for them again but cannot store
// the answers, and keeps the item registered without ever showing it (or
// reading its menu). Both told again a moment after the watcher took the
// item, and a few more times further apart, give the extension back what it
// cleared: with only the first two, a shell busy starting on a loaded
// machine once never showed the icon. Each wait counts from the one before
// (1.5, 5.5, 15.5 and 45.5 s in all). Not once a host has read the
// menu: it has the item, and the extension would rebuild a menu it may be
// showing.
constexpr std::chrono::milliseconds kIdentityRepeats[] = {
    std::chrono::milliseconds{1500}, std::chrono::milliseconds{4000},
    std::chrono::milliseconds{10000}, std::chrono::milliseconds{30000}};

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>
)xml";

GDBusInterfaceInfo* item_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Several items may live in one process (and a re-created item must not
// collide with the name the old one is still giving up).
std::string next_bus_name() {
  static int counter = 0;
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
         std::to_string(++counter);
}

}  // namespace

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(
    GDBusConnection* connection, std::string menu_path, StatusPicture picture, std::string tooltip,
    Handlers handlers, std::string* error) {
  GDBusInterfaceInfo* info = item_interface_info();
  if (!info) {
    if (error) *error = "tray: bad StatusNotifierItem interface description";
    return nullptr;
  }
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(
      connection, std::move(menu_path), std::move(picture), std::move(tooltip),
      std::move(handlers)));
  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method_call,
                                              &StatusNotifierItem::on_get_property,
                                              nullptr,
                                              {}};
  GError* failure = nullptr;
  item->registration_id_ = g_dbus_connection_register_object(connection, kItemPath, info, &vtable,
                                                             item.get(), nullptr, &failure);
  if (item->registration_id_ == 0) {
    if (error) {
      *error = std::string("tray: could not export the StatusNotifierItem: ") +
               (failure ? failure->message : "unknown error");
    }
    g_clear_error(&failure);
    return nullptr;
  }
  item->owner_id_ = g_bus_own_name_on_connection(
      connection, item->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      &StatusNotifierItem::on_name_acquired, &StatusNotifierItem::on_name_lost, item.get(),
      nullptr);
  // Hosts coming and going, and items the watcher drops. Some watchers tell
  // a host leaving only by a change of IsStatusNotifierHostRegistered.
  item->signals_id_ = g_dbus_connection_signal_subscribe(
      connection, kWatcherName, nullptr, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_watcher_signal, item.get(), nullptr);
  // Not every watcher says when a host leaves (status-notifier-watcher
  // emits nothing): while a host is known, ask again whenever someone leaves
  // the bus.
  item->departures_id_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &StatusNotifierItem::on_name_owner_changed, item.get(), nullptr);
  item->watch_id_ = g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      &StatusNotifierItem::on_watcher_appeared, &StatusNotifierItem::on_watcher_vanished,
      item.get(), nullptr);
  return item;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, std::string menu_path,
                                       StatusPicture picture, std::string tooltip,
                                       Handlers handlers)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      menu_path_(std::move(menu_path)),
      bus_name_(next_bus_name()),
      picture_(std::move(picture)),
      tooltip_(std::move(tooltip)),
      handlers_(std::move(handlers)),
      cancellable_(g_cancellable_new()) {}

StatusNotifierItem::~StatusNotifierItem() {
  retry_.cancel();
  identity_repeat_.cancel();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  recheck_.cancel();
  if (departures_id_) g_dbus_connection_signal_unsubscribe(connection_, departures_id_);
  if (signals_id_) g_dbus_connection_signal_unsubscribe(connection_, signals_id_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (registration_id_) g_dbus_connection_unregister_object(connection_, registration_id_);
  g_object_unref(connection_);
}

void StatusNotifierItem::set_picture(StatusPicture picture) {
  picture_ = std::move(picture);
  emit("NewIcon", nullptr);
  emit_properties_changed("IconPixmap", pixmap_variant());
}

void StatusNotifierItem::set_tooltip(std::string text) {
  tooltip_ = std::move(text);
  emit("NewToolTip", nullptr);
  emit_properties_changed("ToolTip", tooltip_variant());
}

void StatusNotifierItem::withdraw() {
  retry_.cancel();
  identity_repeat_.cancel();
  recheck_.cancel();
  if (departures_id_) g_dbus_connection_signal_unsubscribe(connection_, departures_id_);
  if (signals_id_) g_dbus_connection_signal_unsubscribe(connection_, signals_id_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (owner_id_) g_bus_unown_name(owner_id_);
  departures_id_ = signals_id_ = watch_id_ = owner_id_ = 0;
  name_owned_ = false;
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Answer first: the window may take a moment to show, and the host should
  // not wait for it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Most hosts draw the exported dbusmenu themselves; those that do not ask
  // for ContextMenu and get the same menu from the program. A middle click
  // (SecondaryActivate) and scrolling mean nothing here.
  if (g_strcmp0(method, "Activate") == 0 && item->handlers_.activate) {
    item->handlers_.activate();
  } else if (g_strcmp0(method, "ContextMenu") == 0 && item->handlers_.context_menu) {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    item->handlers_.context_menu(x, y);
  }
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*,
                                              const char*, const char* property, GError** error,
                                              gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(kItemId);
  if (name == "Title") return g_variant_new_string("Vantrel");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "Menu") return g_variant_new_object_path(item->menu_path_.c_str());
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "IconPixmap") return item->pixmap_variant();
  if (name == "ToolTip") return item->tooltip_variant();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s",
              property);
  return nullptr;
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->name_owned_ = true;
  item->register_with_watcher();
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->name_owned_ = false;
  item->settle();  // without its name the item cannot register
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = true;
  // A new watcher knows nothing of items registered with its predecessor.
  item->register_with_watcher();
  item->check_hosts();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = false;
  // No watcher, no host: and the first answer of the name watch says so
  // when none ever was.
  item->set_host_present(false);
  item->settle();
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const char*, const char*,
                                           const char*, const char* signal, GVariant*,
                                           gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (!item->watcher_present_) return;
  const std::string_view name = signal;
  if (name == "StatusNotifierHostRegistered") {
    // A host that starts after the item may not be shown items registered
    // before it: register again for it. Not while a registration is under
    // way: a new watcher often has a host register right after it appears
    // (GNOME Shell's extension is both), and the registration made for its
    // appearance serves that host too; registering again would make such a
    // host drop the item it is still setting up, and sometimes lose it.
    if (!item->registering_) item->register_with_watcher();
    item->check_hosts();
  } else if (name == "StatusNotifierHostUnregistered" || name == "PropertiesChanged") {
    item->check_hosts();
  } else if (name == "StatusNotifierItemUnregistered") {
    item->check_registration();
  }
}

void StatusNotifierItem::on_name_owner_changed(GDBusConnection*, const char*, const char*,
                                               const char*, const char*, GVariant* parameters,
                                               gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const char* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (!item->watcher_present_ || item->host_ != Host::present || *new_owner) return;
  // The watcher learns of the departure from the same signal and may not
  // have dropped the host yet: ask now, and once more a moment later.
  item->check_hosts();
  item->recheck_.start(kHostRecheck, [item] { item->check_hosts(); });
}

void StatusNotifierItem::read_watcher_property(const char* property, GAsyncReadyCallback done) {
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, property), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kWatcherCallTimeoutMs, cancellable_, done, this);
}

// The value of a watcher property read with read_watcher_property, or null
// when the call failed; `cancelled` tells a cancelled call (the item is
// gone) from a watcher that could not answer, `timed_out` one that did not
// answer at all.
static GVariant* property_reply(GObject* connection, GAsyncResult* result, bool* cancelled,
                                bool* timed_out = nullptr) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &failure);
  *cancelled = failure && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (timed_out) *timed_out = failure && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&failure);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

void StatusNotifierItem::check_hosts() {
  read_watcher_property(
      "IsStatusNotifierHostRegistered", [](GObject* connection, GAsyncResult* result, gpointer self) {
        bool cancelled = false;
        bool timed_out = false;
        GVariant* value = property_reply(connection, result, &cancelled, &timed_out);
        if (cancelled) return;
        auto* item = static_cast<StatusNotifierItem*>(self);
        // A watcher that cannot say has no host to speak of.
        const bool present = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                             g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        if (!item->watcher_present_) return;
        item->set_host_present(present);
        // A wedged watcher may come back to life: ask it again now and then,
        // so that its host gets the item when it does.
        if (timed_out) item->recheck_.start(kWedgedWatcherRecheck, [item] { item->check_hosts(); });
      });
}


void StatusNotifierItem::set_host_present(bool present) {
  const Host now = present ? Host::present : Host::absent;
  if (now == host_) return;
  const bool changed = host_ != Host::unknown;
  host_ = now;
  if (changed) check_registration();
  if (handlers_.host_changed) handlers_.host_changed(present);
}

void StatusNotifierItem::settle() {
  if (settled_) return;
  settled_ = true;
  if (handlers_.settled) handlers_.settled();
}

void StatusNotifierItem::check_registration() {
  if (!name_owned_ || !watcher_present_) return;
  read_watcher_property(
      "RegisteredStatusNotifierItems", [](GObject* connection, GAsyncResult* result, gpointer self) {
        bool cancelled = false;
        GVariant* value = property_reply(connection, result, &cancelled);
        if (cancelled || !value) return;
        auto* item = static_cast<StatusNotifierItem*>(self);
        bool listed = false;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
          GVariantIter entries;
          const char* entry = nullptr;
          g_variant_iter_init(&entries, value);
          while (!listed && g_variant_iter_next(&entries, "&s", &entry)) {
            listed = item->is_this_item(entry);
          }
        }
        g_variant_unref(value);
        if (listed) return;
        // A registration under way is not listed yet, and may be. But a
        // watcher may also drop the item it is still setting up before it
        // answers the call (GNOME Shell's extension, when its first reads
        // of the item fail): look again once the call has its answer.
        if (item->registering_) {
          item->dropped_while_registering_ = true;
        } else {
          item->register_with_watcher();
        }
      });
}

bool StatusNotifierItem::is_this_item(std::string_view entry) const {
  // Watchers list what the item registered with, or the sender's unique
  // name, either of them optionally followed by the object path.
  const std::string_view service = entry.substr(0, entry.find('/'));
  const char* unique = g_dbus_connection_get_unique_name(connection_);
  return service == bus_name_ || (unique && service == unique);
}

void StatusNotifierItem::register_with_watcher() {
  retry_.cancel();
  register_attempts_ = 0;
  send_registration();
}

void StatusNotifierItem::send_registration() {
  if (!name_owned_ || !watcher_present_) return;
  ++register_attempts_;
  registering_ = true;
  menu_calls_at_registration_ = menu_calls();
  // Asynchronous, so a slow or wedged watcher never holds up the main loop.
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kWatcherCallTimeoutMs, cancellable_,
                         &StatusNotifierItem::on_registration_done, this);
}

void StatusNotifierItem::on_registration_done(GObject* connection, GAsyncResult* result,
                                              gpointer self) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &failure);
  if (reply) {
    g_variant_unref(reply);
    auto* item = static_cast<StatusNotifierItem*>(self);
    item->registering_ = false;
    item->settle();
    item->repeat_identity(0);
    if (std::exchange(item->dropped_while_registering_, false)) item->check_registration();
    return;
  }
  const bool cancelled = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const bool timed_out = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_error_free(failure);
  if (cancelled) return;  // the item is gone; `self` with it
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->registering_ = false;
  const bool dropped = std::exchange(item->dropped_while_registering_, false);
  item->settle();
  if (timed_out) {
    item->repeat_identity(0);  // it may still take the item
    if (dropped) item->check_registration();
  }
  // A watcher may take its bus name a moment before it exports its object
  // and answer "unknown object" meanwhile: try again for a few seconds. One
  // that did not answer in time has the call and may still act on it;
  // asking again would only pile up calls it does not answer.
  if (timed_out || !item->watcher_present_ || item->register_attempts_ >= kRegisterAttempts) {
    return;
  }
  item->retry_.start(kRegisterRetry, [item] { item->send_registration(); });
}

void StatusNotifierItem::repeat_identity(std::size_t step) {
  if (step >= std::size(kIdentityRepeats)) return;
  identity_repeat_.start(kIdentityRepeats[step], [this, step] {
    if (!name_owned_ || menu_calls() != menu_calls_at_registration_) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Id", g_variant_new_string(kItemId));
    g_variant_builder_add(&changed, "{sv}", "Menu",
                          g_variant_new_object_path(menu_path_.c_str()));
    emit_properties_changed(&changed);
    repeat_identity(step + 1);
  });
}

void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, signal,
                                parameters, nullptr);
}

void StatusNotifierItem::emit_properties_changed(const char* property, GVariant* value) {
  // Some hosts follow only the standard change signal, others only NewIcon /
  // NewToolTip: send both.
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", property, value);
  emit_properties_changed(&changed);
}

void StatusNotifierItem::emit_properties_changed(GVariantBuilder* changed) {
  g_dbus_connection_emit_signal(
      connection_, nullptr, kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", kItemInterface, changed, nullptr), nullptr);
}

GVariant* StatusNotifierItem::pixmap_variant() const {
  // Every size: a host picks the one nearest to what it draws.
  GVariantBuilder sizes;
  g_variant_builder_init(&sizes, G_VARIANT_TYPE("a(iiay)"));
  for (const TrayPicture& picture : picture_) {
    if (picture.width <= 0 || picture.height <= 0) continue;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    if (picture.rgba.size() < pixels * 4) continue;
    // The protocol wants ARGB32 in network byte order: A, R, G, B per pixel.
    std::vector<std::uint8_t> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      argb[i * 4 + 0] = picture.rgba[i * 4 + 3];
      argb[i * 4 + 1] = picture.rgba[i * 4 + 0];
      argb[i * 4 + 2] = picture.rgba[i * 4 + 1];
      argb[i * 4 + 3] = picture.rgba[i * 4 + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&sizes, "(ii@ay)", picture.width, picture.height, bytes);
  }
  return g_variant_builder_end(&sizes);
}

GVariant* StatusNotifierItem::tooltip_variant() const {
  // The title is shown as plain text; the description may be read as markup
  // by some hosts, which would garble the "&" of "present & fresh".
  return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
}

}  // namespace vantrel::shell

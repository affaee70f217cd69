// A StatusNotifierWatcher for the desktop tests that can be told to forget
// an item while the item is still on the bus, the way GNOME Shell's
// AppIndicator extension sometimes drops an item registered before it
// started. Otherwise it keeps items and hosts as any watcher does, and says
// so with the usual signals.
//
//   forgetful-watcher [--host]   (on the session bus until killed)
//
// --host: a host registers the moment the watcher has its name, as with
// GNOME Shell's AppIndicator extension, which is watcher and host at once.
//
// Beyond the watcher interface: Forget(s service) drops every item
// registered as `service` and emits StatusNotifierItemUnregistered for it;
// Hold(b) keeps RegisterStatusNotifierItem calls unanswered (a busy or slow
// watcher) until Hold(false) answers and registers them all; the property
// Registrations counts RegisterStatusNotifierItem calls, held ones too.
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <method name="Forget"><arg type="s" direction="in"/></method>
    <method name="Hold"><arg type="b" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <property name="Registrations" type="u" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

std::vector<std::string> items;
bool host_registered = false;
unsigned registrations = 0;
bool holding = false;
// Held registration calls, with the service each registers.
std::vector<std::pair<GDBusMethodInvocation*, std::string>> held;

void emit(GDBusConnection* connection, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, signal, parameters, nullptr);
}

void register_item(GDBusConnection* connection, const std::string& service) {
  if (std::find(items.begin(), items.end(), service) == items.end()) items.push_back(service);
  emit(connection, "StatusNotifierItemRegistered", g_variant_new("(s)", service.c_str()));
}

void on_method(GDBusConnection* connection, const char* sender, const char*, const char*,
               const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer) {
  if (g_strcmp0(method, "Hold") == 0) {
    gboolean hold = FALSE;
    g_variant_get(parameters, "(b)", &hold);
    holding = hold;
    if (!holding) {
      for (auto& [call, service] : held) {
        register_item(connection, service);
        g_dbus_method_invocation_return_value(call, nullptr);
      }
      held.clear();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  const char* argument = nullptr;
  g_variant_get(parameters, "(&s)", &argument);
  const std::string service =
      argument[0] == '/' ? std::string(sender) + argument : std::string(argument);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    ++registrations;
    if (holding) {
      held.emplace_back(invocation, service);
      return;
    }
    register_item(connection, service);
  } else if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
    host_registered = true;
    emit(connection, "StatusNotifierHostRegistered", nullptr);
  } else if (g_strcmp0(method, "Forget") == 0) {
    items.erase(std::remove(items.begin(), items.end(), service), items.end());
    emit(connection, "StatusNotifierItemUnregistered", g_variant_new("(s)", service.c_str()));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                      const char* property, GError**, gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(host_registered);
  }
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(property, "Registrations") == 0) return g_variant_new_uint32(registrations);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& item : items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

bool own_host = false;

void on_bus_acquired(GDBusConnection* connection, const char*, gpointer) {
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, kPath, info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

void on_name_acquired(GDBusConnection* connection, const char*, gpointer) {
  if (!own_host) return;
  host_registered = true;
  emit(connection, "StatusNotifierHostRegistered", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  own_host = argc > 1 && g_strcmp0(argv[1], "--host") == 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired,
                 on_name_acquired, [](GDBusConnection*, const char*, gpointer) { std::exit(1); },
                 nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}

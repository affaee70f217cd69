#include "dbusmenu_menu.h"

#include <array>

namespace vantrel::shell {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
// The menu never changes: one layout revision for its whole life.
constexpr guint32 kRevision = 1;

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>
)xml";

GDBusInterfaceInfo* menu_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// The item properties this menu ever has; a request's property names are
// matched against these, so repeating or inventing names costs nothing.
constexpr std::array<std::string_view, 6> kProperties = {
    "type", "label", "enabled", "toggle-type", "toggle-state", "children-display"};

unsigned wanted_properties(GVariant* names) {
  if (g_variant_n_children(names) == 0) return (1u << kProperties.size()) - 1;  // all of them
  unsigned mask = 0;
  GVariantIter iter;
  const char* name = nullptr;
  g_variant_iter_init(&iter, names);
  while (g_variant_iter_next(&iter, "&s", &name)) {
    for (std::size_t i = 0; i < kProperties.size(); ++i) {
      if (kProperties[i] == name) mask |= 1u << i;
    }
  }
  return mask;
}

void return_no_such_item(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "No menu item %d", id);
}

// The first array argument that lists more than a host ever asks for.
std::size_t oversized_array(GVariant* parameters) {
  for (std::size_t i = 0, n = g_variant_n_children(parameters); i < n; ++i) {
    GVariant* argument = g_variant_get_child_value(parameters, i);
    const std::size_t entries =
        g_variant_is_of_type(argument, G_VARIANT_TYPE_ARRAY) ? g_variant_n_children(argument) : 0;
    g_variant_unref(argument);
    if (entries > DbusMenu::kMostEntries) return entries;
  }
  return 0;
}

}  // namespace

std::unique_ptr<DbusMenu> DbusMenu::create(GDBusConnection* connection, std::string object_path,
                                           const std::vector<TrayMenuItem>& items,
                                           ItemHandler on_item, std::string* error) {
  GDBusInterfaceInfo* info = menu_interface_info();
  if (!info) {
    if (error) *error = "tray: bad dbusmenu interface description";
    return nullptr;
  }
  std::unique_ptr<DbusMenu> menu(new DbusMenu(connection, std::move(object_path), std::move(on_item)));
  menu->add_items(menu->add_node(nullptr), items);
  static const GDBusInterfaceVTable vtable = {&DbusMenu::on_method_call, &DbusMenu::on_get_property,
                                              nullptr, {}};
  GError* failure = nullptr;
  menu->registration_id_ = g_dbus_connection_register_object(
      connection, menu->object_path_.c_str(), info, &vtable, menu.get(), nullptr, &failure);
  if (menu->registration_id_ == 0) {
    if (error) {
      *error = std::string("tray: could not export the menu: ") +
               (failure ? failure->message : "unknown error");
    }
    g_clear_error(&failure);
    return nullptr;
  }
  return menu;
}

DbusMenu::DbusMenu(GDBusConnection* connection, std::string object_path, ItemHandler on_item)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      object_path_(std::move(object_path)),
      on_item_(std::move(on_item)) {}

DbusMenu::~DbusMenu() {
  if (announce_source_) g_source_remove(announce_source_);
  // Calls already queued for the object are dropped once it is unregistered.
  if (registration_id_) g_dbus_connection_unregister_object(connection_, registration_id_);
  g_object_unref(connection_);
}

int DbusMenu::add_node(const TrayMenuItem* item) {
  nodes_.push_back(Node{item, {}});
  return static_cast<int>(nodes_.size() - 1);
}

void DbusMenu::add_items(int parent, const std::vector<TrayMenuItem>& items) {
  for (const TrayMenuItem& item : items) {
    const int id = add_node(&item);
    nodes_[parent].children.push_back(id);
    if (item.kind == TrayMenuItem::Kind::submenu) add_items(id, item.children);
  }
}

GVariant* DbusMenu::property(int id, std::string_view name) const {
  using Kind = TrayMenuItem::Kind;
  const TrayMenuItem* item = nodes_[id].item;
  if (!item) {
    return name == "children-display" ? g_variant_new_string("submenu") : nullptr;
  }
  if (item->kind == Kind::separator) {
    return name == "type" ? g_variant_new_string("separator") : nullptr;
  }
  if (name == "label") return g_variant_new_string(std::string(item->text).c_str());
  if (name == "enabled") return g_variant_new_boolean(item->enabled);
  if (item->kind == Kind::check) {
    if (name == "toggle-type") return g_variant_new_string("checkmark");
    if (name == "toggle-state") return g_variant_new_int32(item->checked ? 1 : 0);
  }
  if (item->kind == Kind::submenu && name == "children-display") {
    return g_variant_new_string("submenu");
  }
  return nullptr;
}

GVariant* DbusMenu::properties(int id, PropertyMask wanted) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (std::size_t i = 0; i < kProperties.size(); ++i) {
    if (!(wanted & (1u << i))) continue;
    const std::string name(kProperties[i]);
    if (GVariant* value = property(id, name)) g_variant_builder_add(&builder, "{sv}", name.c_str(), value);
  }
  return g_variant_builder_end(&builder);
}

GVariant* DbusMenu::layout(int id, int depth, PropertyMask wanted) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    for (int child : nodes_[id].children) {
      g_variant_builder_add(&children, "v", layout(child, depth < 0 ? depth : depth - 1, wanted));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, properties(id, wanted), &children);
}

bool DbusMenu::clicked(int id) {
  if (!is_node(id)) return false;
  const TrayMenuItem* item = nodes_[id].item;
  // Anyone on the bus can send a click for any item: a disabled one stays
  // inert.
  if (item && item->kind == TrayMenuItem::Kind::check) announce_check_state_soon(id);
  if (item && item->enabled && !item->id.empty()) on_item_(item->id);
  return true;
}

void DbusMenu::announce_check_state_soon(int id) {
  // Some hosts (lxqt-panel) flip their own copy of a check item when it is
  // chosen and keep it so until told otherwise; the state never changes
  // here, so nothing else would tell them. Once per main-loop turn, however
  // many clicks one request carries.
  announce_id_ = id;
  if (announce_source_) return;
  announce_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* menu = static_cast<DbusMenu*>(data);
        menu->announce_source_ = 0;
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "toggle-state",
                              menu->property(menu->announce_id_, "toggle-state"));
        GVariantBuilder updated;
        g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&updated, "(ia{sv})", menu->announce_id_, &properties);
        g_dbus_connection_emit_signal(menu->connection_, nullptr, menu->object_path_.c_str(),
                                      "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
                                      g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr),
                                      nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

void DbusMenu::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                              const char* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<DbusMenu*>(self)->call(method, parameters, invocation);
}

void DbusMenu::call(std::string_view method, GVariant* parameters,
                    GDBusMethodInvocation* invocation) {
  ++calls_;
  if (const std::size_t entries = oversized_array(parameters)) {
    g_dbus_method_invocation_return_error(
        invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
        "A menu request may list at most %zu entries, this one lists %zu", kMostEntries, entries);
    return;
  }
  if (method == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const PropertyMask wanted = wanted_properties(names);
    g_variant_unref(names);
    if (!is_node(parent)) return return_no_such_item(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kRevision, layout(parent, depth, wanted)));
  } else if (method == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    const PropertyMask wanted = wanted_properties(names);
    gsize count = 0;
    const auto* asked = static_cast<const gint32*>(
        g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    // Each item once, unknown ones left out; no ids at all means every item.
    std::vector<bool> listed(nodes_.size(), false);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (gsize i = 0; i < (count ? count : nodes_.size()); ++i) {
      const int id = count ? asked[i] : static_cast<int>(i);
      if (!is_node(id) || listed[id]) continue;
      listed[id] = true;
      g_variant_builder_add(&builder, "(i@a{sv})", id, properties(id, wanted));
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* value = is_node(id) ? property(id, name) : nullptr;
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "Menu item %d has no property %s", id, name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  } else if (method == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!is_node(id)) return return_no_such_item(invocation, id);
    const bool click = g_strcmp0(event, "clicked") == 0;
    // Answer first: what the click does (showing the window, quitting) may
    // take a moment, and the host should not wait for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (click) clicked(id);
  } else if (method == "EventGroup") {
    GVariant* events = nullptr;
    g_variant_get(parameters, "(@a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<int> clicks;
    GVariantIter iter;
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_iter_init(&iter, events);
    while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!is_node(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (g_strcmp0(event, "clicked") == 0) {
        clicks.push_back(id);
      }
    }
    g_variant_unref(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (int clicked_id : clicks) clicked(clicked_id);
  } else if (method == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!is_node(id)) return return_no_such_item(invocation, id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (method == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    gsize count = 0;
    const auto* asked = static_cast<const gint32*>(
        g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < count; ++i) {
      if (!is_node(asked[i])) g_variant_builder_add(&errors, "i", asked[i]);
    }
    g_variant_unref(ids);
    // Nothing ever needs an update: the menu does not change.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No method %.*s", static_cast<int>(method.size()),
                                          method.data());
  }
}

GVariant* DbusMenu::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* property, GError** error, gpointer) {
  const std::string_view name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
  return nullptr;
}

}  // namespace vantrel::shell

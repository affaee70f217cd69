#include "dbusmenu_menu.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace vantrel::shell {

DbusMenu::DbusMenu(std::string object_path, const std::vector<TrayMenuItem>& items,
                   ItemHandler on_item)
    : on_item_(std::move(on_item)) {
  server_ = dbusmenu_server_new(object_path.c_str());
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  add_items(root, items);
  dbusmenu_server_set_root(server_, root);
  g_object_unref(root);
}

DbusMenu::~DbusMenu() {
  // Others may still hold the items for a moment: cut them off from this
  // object before it goes.
  for (DbusmenuMenuitem* item : connected_) {
    g_signal_handlers_disconnect_matched(item, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(item);
  }
  g_object_unref(server_);
}

void DbusMenu::add_items(DbusmenuMenuitem* parent, const std::vector<TrayMenuItem>& items) {
  using Kind = TrayMenuItem::Kind;
  for (const TrayMenuItem& spec : items) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (spec.kind == Kind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     "separator");
    } else {
      const std::string label(spec.text);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, spec.enabled);
      if (spec.kind == Kind::check) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           spec.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                        : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      if (spec.kind == Kind::submenu) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        add_items(item, spec.children);
      }
      items_by_number_[dbusmenu_menuitem_get_id(item)] = &spec;
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&DbusMenu::on_item_activated), this);
      connected_.push_back(DBUSMENU_MENUITEM(g_object_ref(item)));
    }
    dbusmenu_menuitem_child_append(parent, item);
    g_object_unref(item);
  }
}

void DbusMenu::on_item_activated(DbusmenuMenuitem* item, unsigned, void* self) {
  auto* menu = static_cast<DbusMenu*>(self);
  const auto found = menu->items_by_number_.find(dbusmenu_menuitem_get_id(item));
  if (found == menu->items_by_number_.end()) return;
  const TrayMenuItem& spec = *found->second;
  if (spec.kind == TrayMenuItem::Kind::check) menu->announce_check_state(item, spec);
  // dbusmenu hands on clicks for disabled items too (a host, or anyone on the
  // bus, can send them): a disabled item must stay inert.
  if (!spec.enabled || spec.id.empty()) return;
  menu->on_item_(spec.id);
}

}  // namespace vantrel::shell

namespace vantrel::shell {

void DbusMenu::announce_check_state(DbusmenuMenuitem* item, const TrayMenuItem& spec) {
  // Some hosts (lxqt-panel) flip their own copy of a check item when it is
  // chosen and keep it so until told otherwise; the state itself never
  // changes here, so the library would send nothing. Tell it again.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                        g_variant_new_int32(spec.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                         : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED));
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(ia{sv})", dbusmenu_menuitem_get_id(item), &properties);
  gchar* path = nullptr;
  g_object_get(server_, DBUSMENU_SERVER_PROP_DBUS_OBJECT, &path, nullptr);
  g_dbus_connection_emit_signal(bus, nullptr, path, "com.canonical.dbusmenu",
                                "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
  g_free(path);
  g_object_unref(bus);
}

}  // namespace vantrel::shell

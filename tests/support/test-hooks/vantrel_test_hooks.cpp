// A GTK module for the desktop tests only: loaded into the real program with
// GTK_MODULES=<path of this library>, it lets a test evaluate script in the
// main window's page and see which documents the view loaded. The program
// itself has no such door.
//
// D-Bus (session bus): name dev.vantrel.tray.TestHooks,
// object /dev/vantrel/tray/TestHooks, interface dev.vantrel.tray.TestHooks:
//   Evaluate(s body) -> (s json)  body of an async function; its awaited
//                                 result as JSON ("null" for undefined)
//   Loads() -> (as uris)          main-frame documents committed so far
//   CheckItems() -> (a(sb) items) label and state of every check item in
//                                 the program's GTK menus
//   Toplevels() -> (as types)     the type name of every GTK top-level
//                                 window, shown or not (GtkTrayIcon: an
//                                 XEmbed icon exists)
//   Tap(i x, i y)                 a touch tap (touch begin, then end) at
//                                 x, y of the web view, as a touch screen
//                                 would send it: the test desktop has none
//   MenuItems() -> (a(siiii) items)  label and place (x, y, width, height,
//                                 from the menu's own top-left corner) of
//                                 each item of the menus on screen, for a
//                                 pointer to click where a display tells no
//                                 positions (Wayland)
//   Fatal(s message)              logs `message` as a fatal GLib error, as a
//                                 library that gives up does (WebKit when a
//                                 web process dies while it is started);
//                                 the program aborts unless it handles it
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kInterface = R"XML(
<node>
  <interface name="dev.vantrel.tray.TestHooks">
    <method name="Evaluate">
      <arg type="s" name="body" direction="in"/>
      <arg type="s" name="json" direction="out"/>
    </method>
    <method name="Loads">
      <arg type="as" name="uris" direction="out"/>
    </method>
    <method name="CheckItems">
      <arg type="a(sb)" name="items" direction="out"/>
    </method>
    <method name="Toplevels">
      <arg type="as" name="types" direction="out"/>
    </method>
    <method name="Tap">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="MenuItems">
      <arg type="a(siiii)" name="items" direction="out"/>
    </method>
    <method name="Fatal">
      <arg type="s" name="message" direction="in"/>
    </method>
  </interface>
</node>)XML";

std::vector<std::string> committed_loads;

// A touch screen for Tap: the X server of the test desktop has none, and
// GTK's gestures look at the device an event came from.
GdkDevice* touch_screen(GdkDisplay* display, GdkDevice* pointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the device manager is how a device is made
  static GdkDevice* device = nullptr;
  if (!device) {
    device = GDK_DEVICE(g_object_new(
        GDK_TYPE_X11_DEVICE_XI2, "name", "test touch screen", "type", GDK_DEVICE_TYPE_SLAVE,
        "input-source", GDK_SOURCE_TOUCHSCREEN, "input-mode", GDK_MODE_SCREEN, "has-cursor",
        FALSE, "display", display, "device-manager", gdk_display_get_device_manager(display),
        "associated-device", pointer, "device-id", 4242, nullptr));
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return device;
}

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = find_view(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

WebKitWebView* main_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* l = windows; l && !found; l = l->next) found = find_view(GTK_WIDGET(l->data));
  g_list_free(windows);
  return found;
}

// Check items of `widget` and below, submenus included.
void add_check_items(GtkWidget* widget, GVariantBuilder* items) {
  if (GTK_IS_CHECK_MENU_ITEM(widget)) {
    g_variant_builder_add(items, "(sb)", gtk_menu_item_get_label(GTK_MENU_ITEM(widget)),
                          gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
  }
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      add_check_items(submenu, items);
    }
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) add_check_items(GTK_WIDGET(l->data), items);
  g_list_free(children);
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  if (g_value_get_enum(&values[1]) == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    committed_loads.emplace_back(uri ? uri : "");
  }
  return TRUE;  // stay installed
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &error);
  if (!value) {
    g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                                          error ? error->message : "evaluation failed");
    g_clear_error(&error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Loads") == 0) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& uri : committed_loads) g_variant_builder_add(&uris, "s", uri.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &uris));
    return;
  }
  if (g_strcmp0(method, "CheckItems") == 0) {
    // Top-level menus live in popup windows of their own; submenus are
    // reached through their items.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a(sb)"));
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      if (GTK_IS_MENU(child) && !gtk_menu_get_attach_widget(GTK_MENU(child))) {
        add_check_items(child, &items);
      }
    }
    g_list_free(windows);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sb))", &items));
    return;
  }
  if (g_strcmp0(method, "Tap") == 0) {
    WebKitWebView* view = main_view();
    GdkWindow* surface = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
    if (!surface) {
      g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                            "no web view on screen");
      return;
    }
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    GtkAllocation at{0, 0, 0, 0};
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) {
      gtk_widget_get_allocation(GTK_WIDGET(view), &at);  // the window is the toplevel's
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    static int sequence = 0;
    ++sequence;
    for (GdkEventType type : {GDK_TOUCH_BEGIN, GDK_TOUCH_END}) {
      GdkEvent* touch = gdk_event_new(type);
      touch->touch.window = GDK_WINDOW(g_object_ref(surface));
      touch->touch.send_event = FALSE;
      touch->touch.time = GDK_CURRENT_TIME;
      touch->touch.x = at.x + x;
      touch->touch.y = at.y + y;
      touch->touch.sequence = reinterpret_cast<GdkEventSequence*>(GINT_TO_POINTER(sequence));
      touch->touch.emulating_pointer = TRUE;
      if (seat) {
        GdkDevice* pointer = gdk_seat_get_pointer(seat);
        gdk_event_set_device(touch, pointer);
        gdk_event_set_source_device(touch, touch_screen(gdk_window_get_display(surface), pointer));
      }
      gtk_main_do_event(touch);
      gdk_event_free(touch);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (g_strcmp0(method, "MenuItems") == 0) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a(siiii)"));
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      GtkWidget* menu = gtk_bin_get_child(GTK_BIN(l->data));
      if (!GTK_IS_MENU(menu) || !gtk_widget_get_mapped(menu)) continue;
      GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
      for (GList* c = children; c; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(item, menu, 0, 0, &x, &y);
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        g_variant_builder_add(&items, "(siiii)", label ? label : "", x, y,
                              gtk_widget_get_allocated_width(item),
                              gtk_widget_get_allocated_height(item));
      }
      g_list_free(children);
    }
    g_list_free(windows);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(siiii))", &items));
    return;
  }
  if (g_strcmp0(method, "Fatal") == 0) {
    const char* message = nullptr;
    g_variant_get(parameters, "(&s)", &message);
    g_error("%s", message);
  }
  if (g_strcmp0(method, "Toplevels") == 0) {
    GVariantBuilder types;
    g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      g_variant_builder_add(&types, "s", G_OBJECT_TYPE_NAME(l->data));
    }
    g_list_free(windows);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &types));
    return;
  }
  WebKitWebView* view = main_view();
  if (!view) {
    g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                          "no web view yet");
    return;
  }
  const char* body = nullptr;
  g_variant_get(parameters, "(&s)", &body);
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_evaluated, invocation);
}

void on_bus_acquired(GDBusConnection* connection, const char*, gpointer) {
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, "/dev/vantrel/tray/TestHooks",
                                    info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  // WebKit's helper processes inherit GTK_MODULES; only the program itself
  // is of interest.
  char* exe = g_file_read_link("/proc/self/exe", nullptr);
  char* name = exe ? g_path_get_basename(exe) : nullptr;
  bool helper = name && g_str_has_prefix(name, "WebKit");
  g_free(name);
  g_free(exe);
  if (helper) return;
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);  // its signals exist once the class does
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                             on_load_changed, nullptr, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "dev.vantrel.tray.TestHooks", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus_acquired, nullptr, nullptr, nullptr, nullptr);
}

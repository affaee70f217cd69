// Sends one dbusmenu request far larger than any host sends, the way a
// hostile program on the session bus could, and prints what came back as
// one line of JSON: {"error": NAME, "message": TEXT} or {"reply_bytes": N}.
//
//   menu-flood DESTINATION OBJECT_PATH REQUEST COUNT
//
// REQUEST is one of
//   GetLayout            root, all levels, the property name "label" COUNT times
//   GetGroupProperties   item 1 COUNT times, property "label"
//   AboutToShowGroup     the ids 0 to COUNT-1
//   EventGroup           COUNT "hovered" events for item 1
// (Command-line tools cannot carry requests of this size: they would not fit
// the argument list.)
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GVariant* request(const std::string& method, long count) {
  if (method == "GetLayout") {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (long i = 0; i < count; ++i) g_variant_builder_add(&names, "s", "label");
    return g_variant_new("(iias)", 0, -1, &names);
  }
  if (method == "GetGroupProperties") {
    GVariantBuilder ids;
    g_variant_builder_init(&ids, G_VARIANT_TYPE("ai"));
    for (long i = 0; i < count; ++i) g_variant_builder_add(&ids, "i", 1);
    return g_variant_new("(aias)", &ids, nullptr);
  }
  if (method == "AboutToShowGroup") {
    GVariantBuilder ids;
    g_variant_builder_init(&ids, G_VARIANT_TYPE("ai"));
    for (long i = 0; i < count; ++i) g_variant_builder_add(&ids, "i", static_cast<gint32>(i));
    return g_variant_new("(ai)", &ids);
  }
  if (method == "EventGroup") {
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    for (long i = 0; i < count; ++i) {
      g_variant_builder_add(&events, "(isvu)", 1, "hovered", g_variant_new_int32(0), 0u);
    }
    return g_variant_new("(a(isvu))", &events);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: menu-flood DESTINATION OBJECT_PATH REQUEST COUNT\n");
    return 2;
  }
  GVariant* parameters = request(argv[3], std::strtol(argv[4], nullptr, 10));
  if (!parameters) {
    std::fprintf(stderr, "menu-flood: unknown request %s\n", argv[3]);
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "menu-flood: %s\n", error->message);
    return 2;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, argv[1], argv[2], "com.canonical.dbusmenu",
                                                argv[3], parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 120000, nullptr, &error);
  if (reply) {
    std::printf("{\"reply_bytes\": %zu}\n", g_variant_get_size(reply));
    g_variant_unref(reply);
  } else {
    char* name = g_dbus_error_get_remote_error(error);
    g_dbus_error_strip_remote_error(error);
    char* message = g_strescape(error->message, nullptr);
    std::printf("{\"error\": \"%s\", \"message\": \"%s\"}\n", name ? name : "", message);
    g_free(message);
    g_free(name);
    g_error_free(error);
  }
  g_object_unref(bus);
  return 0;
}

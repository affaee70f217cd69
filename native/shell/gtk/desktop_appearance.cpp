#include "desktop_appearance.h"

#include <cstring>
#include <string>

namespace vantrel::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kContrastClass = "desktop-high-contrast";
// The page's grounds (the style sheet's --bg, light and dark): the web view
// is painted with them before the page has painted anything, so a window
// shown early never flashes white.
constexpr GdkRGBA kLightGround = {0xf7 / 255.0, 0xf1 / 255.0, 0xe8 / 255.0, 1.0};
constexpr GdkRGBA kDarkGround = {0x20 / 255.0, 0x1c / 255.0, 0x1a / 255.0, 1.0};

// One pending read of a portal key; outlives the object only as far as the
// cancelled callback, which then touches nothing else.
struct PortalRead {
  DesktopAppearance* self;
  std::string key;
  bool read_one;  // ReadOne (portal version 2) first, then the older Read
};

// Read answers a variant inside a variant; ReadOne answers the value itself.
GVariant* unwrap(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  return inner;
}

GSettings* settings_with_key(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (!schema) return nullptr;
  const bool has = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  return has ? g_settings_new(schema_id) : nullptr;
}

// Whether WebKit tells the page prefers-color-scheme: dark, by the rule it
// follows itself: the dark variant asked for, a dark theme, or GTK_THEME
// naming one.
bool page_is_dark(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &name, nullptr);
  bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
  g_free(name);
  const char* forced = g_getenv("GTK_THEME");
  if (!dark && forced) dark = g_str_has_suffix(forced, ":dark");
  return dark;
}

// GTK_THEME, where set, overrides the theme setting without changing it.
bool theme_is_high_contrast(GtkSettings* settings) {
  const char* forced = g_getenv("GTK_THEME");
  if (forced && *forced) return std::strstr(forced, "HighContrast") != nullptr;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  const bool high = name && std::strstr(name, "HighContrast") != nullptr;
  g_free(name);
  return high;
}

}  // namespace

DesktopAppearance::DesktopAppearance(WebKitWebView* view, GtkWindow* window)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      window_(GTK_WINDOW(g_object_ref(window))),
      window_ground_(gtk_css_provider_new()),
      gtk_settings_(gtk_settings_get_default()),
      cancellable_(g_cancellable_new()) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(window_ground_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_get(gtk_settings_, "gtk-application-prefer-dark-theme", &theme_prefers_dark_, nullptr);
  theme_handler_ = g_signal_connect(gtk_settings_, "notify::gtk-theme-name",
                                    G_CALLBACK(on_gtk_theme_changed), this);

  // Only the application's own bus: asking GLib for "the session bus" where
  // there is none would start one that outlives the program.
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
  if (bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    portal_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_portal_changed, this, nullptr);
    read_portal("color-scheme");
    read_portal("contrast");
  }
  follow_gnome_settings();
  apply();
}

DesktopAppearance::~DesktopAppearance() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (portal_subscription_) g_dbus_connection_signal_unsubscribe(bus_, portal_subscription_);
  if (bus_) g_object_unref(bus_);
  for (GSettings* settings : {gnome_interface_, gnome_a11y_}) {
    if (!settings) continue;
    g_signal_handlers_disconnect_by_data(settings, this);
    g_object_unref(settings);
  }
  g_signal_handler_disconnect(gtk_settings_, theme_handler_);
  if (contrast_script_) {
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view_),
                                              contrast_script_);
    webkit_user_script_unref(contrast_script_);
  }
  gtk_style_context_remove_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                    GTK_STYLE_PROVIDER(window_ground_));
  g_object_unref(window_ground_);
  g_object_unref(window_);
  g_object_unref(view_);
}

void DesktopAppearance::read_portal(const char* key) {
  auto* read = new PortalRead{this, key, true};
  // No auto-start: a desktop that uses the portal has it running; starting
  // one as a side effect (and waiting for its back ends) is not ours to do.
  // A portal that comes later still reaches us through SettingChanged.
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettingsInterface, "ReadOne",
                         g_variant_new("(ss)", kAppearance, key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_, on_portal_read, read);
}

void DesktopAppearance::on_portal_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<PortalRead*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool no_read_one = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (!cancelled && no_read_one && read->read_one) {
      // Portals before version 2 only have Read.
      read->read_one = false;
      DesktopAppearance* self = read->self;
      g_dbus_connection_call(self->bus_, kPortalName, kPortalPath, kSettingsInterface, "Read",
                             g_variant_new("(ss)", kAppearance, read->key.c_str()),
                             G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                             self->cancellable_, on_portal_read, read);
      return;
    }
    // No portal, or it does not know the key: the next source decides.
    delete read;
    return;
  }
  GVariant* boxed = g_variant_get_child_value(reply, 0);
  GVariant* value = unwrap(boxed);
  read->self->portal_value(read->key.c_str(), value);
  g_variant_unref(value);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  delete read;
}

void DesktopAppearance::on_portal_changed(GDBusConnection*, const char*, const char*, const char*,
                                          const char*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* space = nullptr;
  const char* key = nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &boxed);
  if (std::strcmp(space, kAppearance) == 0) {
    GVariant* value = unwrap(boxed);
    static_cast<DesktopAppearance*>(self)->portal_value(key, value);
    g_variant_unref(value);
  }
  g_variant_unref(boxed);
}

void DesktopAppearance::portal_value(const char* key, GVariant* value) {
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  const guint32 number = g_variant_get_uint32(value);
  if (std::strcmp(key, "color-scheme") == 0) {
    portal_scheme_ = number == 1 ? Scheme::Dark : number == 2 ? Scheme::Light : Scheme::NoPreference;
  } else if (std::strcmp(key, "contrast") == 0) {
    portal_contrast_ = number == 1;
  } else {
    return;
  }
  apply();
}

void DesktopAppearance::follow_gnome_settings() {
  gnome_interface_ = settings_with_key("org.gnome.desktop.interface", "color-scheme");
  if (gnome_interface_) {
    g_signal_connect(gnome_interface_, "changed::color-scheme", G_CALLBACK(on_gnome_changed), this);
  }
  gnome_a11y_ = settings_with_key("org.gnome.desktop.a11y.interface", "high-contrast");
  if (gnome_a11y_) {
    g_signal_connect(gnome_a11y_, "changed::high-contrast", G_CALLBACK(on_gnome_changed), this);
  }
}

void DesktopAppearance::on_gnome_changed(GSettings*, const char*, gpointer self) {
  static_cast<DesktopAppearance*>(self)->apply();
}

void DesktopAppearance::on_gtk_theme_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<DesktopAppearance*>(self)->apply();
}

void DesktopAppearance::apply() {
  Scheme scheme = Scheme::NoPreference;
  if (portal_scheme_) {
    scheme = *portal_scheme_;
  } else if (gnome_interface_) {
    gchar* value = g_settings_get_string(gnome_interface_, "color-scheme");
    if (std::strcmp(value, "prefer-dark") == 0) scheme = Scheme::Dark;
    if (std::strcmp(value, "prefer-light") == 0) scheme = Scheme::Light;
    g_free(value);
  }
  const gboolean dark = scheme == Scheme::Dark    ? TRUE
                        : scheme == Scheme::Light ? FALSE
                                                  : theme_prefers_dark_;
  gboolean now = FALSE;
  g_object_get(gtk_settings_, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (now != dark) g_object_set(gtk_settings_, "gtk-application-prefer-dark-theme", dark, nullptr);
  apply_ground(page_is_dark(gtk_settings_));

  bool more = theme_is_high_contrast(gtk_settings_);
  if (portal_contrast_) {
    more = more || *portal_contrast_;
  } else if (gnome_a11y_) {
    more = more || g_settings_get_boolean(gnome_a11y_, "high-contrast");
  }
  if (applied_contrast_ != more) apply_contrast_to_page(more);
}

void DesktopAppearance::apply_ground(bool dark) {
  const GdkRGBA& ground = dark ? kDarkGround : kLightGround;
  // The view paints this until the page's first frame; the window's own
  // background shows before the view has drawn at all.
  webkit_web_view_set_background_color(view_, &ground);
  char* colour = gdk_rgba_to_string(&ground);
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  g_free(colour);
  gtk_css_provider_load_from_data(window_ground_, css.c_str(), -1, nullptr);
  // And the X server fills the window with it the moment it is mapped,
  // before GTK has drawn anything.
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_))) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(surface, &ground);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

void DesktopAppearance::apply_contrast_to_page(bool more) {
  applied_contrast_ = more;
  // Pages loaded later (a reload after a crashed web process) get the mark
  // from a user script; the page shown now gets it at once.
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  if (contrast_script_) {
    webkit_user_content_manager_remove_script(manager, contrast_script_);
    webkit_user_script_unref(contrast_script_);
    contrast_script_ = nullptr;
  }
  const std::string mark = std::string("document.documentElement.classList.toggle('") +
                           kContrastClass + "', " + (more ? "true" : "false") + ");";
  if (more) {
    contrast_script_ = webkit_user_script_new(mark.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
                                              nullptr);
    webkit_user_content_manager_add_script(manager, contrast_script_);
  }
  webkit_web_view_evaluate_javascript(view_, mark.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace vantrel::shell

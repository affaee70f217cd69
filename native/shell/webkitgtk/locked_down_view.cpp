#include "locked_down_view.h"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>

#include "link_activation.h"
#include "link_permit.h"
#include "page_address.h"
#include "web_engine_environment.h"
#include "web_inspector.h"

namespace vantrel::shell {
namespace {

struct ViewPolicy {
  std::string origin;
  // Granted by each press of a mouse button or a key, or a touch, in the
  // view (a tap that WebKit's gestures turn into a click reaches no button
  // handler of ours), and by each trusted activation of a link that the
  // link activation extension reports; taken by the external link it opens.
  LinkPermit links;
};

gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  // The view sees the event after this handler; its navigation comes later.
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) {
    static_cast<ViewPolicy*>(data)->links.grant_any();
  }
  return FALSE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  // Sent by the web process before the navigation the click starts, on the
  // same connection, so the grant is in place when the navigation is decided.
  if (g_strcmp0(webkit_user_message_get_name(message), kLinkActivatedMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    static_cast<ViewPolicy*>(data)->links.grant_link(g_variant_get_string(parameters, nullptr));
  }
  return TRUE;
}

bool is_web_link(const char* uri) {
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  bool web = g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0;
  g_uri_unref(parsed);
  return web;
}

void open_in_browser(const char* uri) {
  if (!is_web_link(uri)) return;
  // Asynchronous: the portal or the desktop's handler may take a while, and
  // the main thread must not wait for it. A failure is ignored like every
  // other window operation.
  // The browser gets the user's environment, without what the program set
  // for its own web engine.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : web_engine_variables()) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
  g_app_info_launch_default_for_uri_async(uri, context, nullptr, nullptr, nullptr);
  g_object_unref(context);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling

  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);

  bool new_context = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                     (webkit_navigation_action_get_navigation_type(action) ==
                          WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                      webkit_navigation_action_get_mouse_button(action) == 2);
  if (new_context) {
    // Both the page's own record of the gesture and ours: a script may call
    // click() on a link, but that is no user and no new press.
    if (uri && webkit_navigation_action_is_user_gesture(action) && policy->links.take(uri)) {
      open_in_browser(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!uri || !has_origin(uri, policy->origin)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Keep the actions a text field or a selection needs; drop reload,
  // navigation, "open link", downloads and the inspector.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no other windows
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

}  // namespace

WebKitWebContext* new_web_context() {
  // Ephemeral: nothing of the page (storage, caches) is written to the home.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // One page of a few embedded files: nothing is worth a memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Before the first web process starts, which loads it.
  if (std::optional<std::string> folder = link_activation_extension_folder()) {
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  } else {
    g_printerr("tray: the link activation extension is missing; a link activated by an "
               "assistive technology will not open\n");
  }
  return context;
}

WebKitWebView* new_locked_down_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                                    std::string origin) {
  WebKitSettings* settings = new_locked_down_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings, "user-content-manager", manager,
                                            nullptr));
  g_object_unref(settings);
  lock_down_view(view, std::move(origin));
  return view;
}

WebKitSettings* new_locked_down_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page never navigates back and plays nothing: no page cache, and
  // none of the media machinery is set up for it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, web_inspector_enabled ? TRUE : FALSE);
  return settings;
}

void lock_down_view(WebKitWebView* view, std::string origin) {
  auto* policy = new ViewPolicy{std::move(origin), LinkPermit{}};
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), policy,
      [](gpointer data, GClosure*) { delete static_cast<ViewPolicy*>(data); }, GConnectFlags{});
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_user_input), policy);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_user_input), policy);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_user_input), policy);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), policy);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  g_signal_connect(webkit_web_view_get_context(view), "download-started",
                   G_CALLBACK(on_download_started), nullptr);
}

}  // namespace vantrel::shell

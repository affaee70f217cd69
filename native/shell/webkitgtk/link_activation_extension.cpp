// The link activation extension, loaded by WebKit into the page's web
// process (see link_activation.h). It listens for clicks in a script world
// of its own, which the page's scripts cannot see or change, and reports each
// trusted one on a link to the view. A page script can make clicks, but never
// trusted ones.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>

#include "link_activation.h"

namespace {

WebKitWebExtension* the_extension = nullptr;
WebKitScriptWorld* own_world = nullptr;

// The listener, given the function that reports a link. Capture phase on the
// window, so a page that stops the click's propagation still has it counted.
constexpr char kListener[] = R"JS(
(function (report) {
  window.addEventListener('click', function (event) {
    if (!event.isTrusted) return;
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        if (node.href) report(node.href);
        return;
      }
    }
  }, true);
})
)JS";

void report_link(const char* href, gpointer page_id) {
  // Looked up by id: the page may be gone by the time a click arrives.
  WebKitWebPage* page =
      webkit_web_extension_get_page(the_extension, GPOINTER_TO_SIZE(page_id));
  if (!page || !href) return;
  WebKitUserMessage* message = webkit_user_message_new(vantrel::shell::kLinkActivatedMessage,
                                                       g_variant_new_string(href));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  // External links are opened from the top frame's page only.
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* report = jsc_value_new_function(
      context, nullptr, G_CALLBACK(report_link),
      GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))), nullptr, G_TYPE_NONE,
      1, G_TYPE_STRING);
  JSCValue* install = jsc_context_evaluate(context, kListener, -1);
  JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, report, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::fprintf(stderr, "tray: the link activation listener failed: %s\n",
                 jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  g_object_unref(result);
  g_object_unref(install);
  g_object_unref(report);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  own_world = webkit_script_world_new_with_name("vantrel-link-activation");
  g_signal_connect(own_world, "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

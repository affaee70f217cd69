#include "web_view_bridge.h"

#include <memory>

#include "bridge_request.h"
#include "bridge_script.h"
#include "locked_down_view.h"
#include "command_worker.h"
#include "ui_thread.h"

namespace vantrel::shell {
namespace {

// Holds what an asynchronous reply needs until the worker has answered.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

// The page parses the reply itself: the answer travels as JSON text.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const CommandAnswer& answer) {
  if (answer.json) {
    JSCValue* value = jsc_value_new_string(context, answer.json->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
  }
}

void ignore_result(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
}

}  // namespace

void WebViewBridge::install(WebKitUserContentManager* manager, std::string origin) {
  origin_ = std::move(origin);
  std::string source(bridge_script());
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  std::string name(kBridgeMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         nullptr);
  std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
}

gboolean WebViewBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WebViewBridge*>(self)->handle(message, reply);
  return TRUE;
}

void WebViewBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Commands are for our own page only, whatever else might end up loaded.
  if (!view_ || !has_origin(webkit_web_view_get_uri(view_), origin_)) {
    webkit_script_message_reply_return_error_message(reply, "commands are not available here");
    return;
  }
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge request");
    return;
  }
  // As bytes, so that a NUL inside the text reaches the check instead of
  // silently ending the message there.
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  ParsedBridgeRequest parsed = parse_bridge_request(std::string_view(data ? data : "", size));
  if (bytes) g_bytes_unref(bytes);
  JSCContext* context = jsc_value_get_context(message);
  if (!parsed.request) {
    webkit_script_message_reply_return_error_message(reply, parsed.error.c_str());
    return;
  }
  auto pending = std::make_shared<PendingReply>(reply, context);
  if (parsed.request->command == BridgeCommand::show_main_window) {
    // Answered once the window has been shown: the show is posted to the
    // UI thread, and the answer after it.
    app_.show_main_window();
    post_to_ui_thread([pending] { reply_with(pending->reply, pending->context, {std::string("null"), {}}); });
    return;
  }
  run_on_worker(app_, std::move(*parsed.request), [pending](CommandAnswer answer) {
    reply_with(pending->reply, pending->context, answer);
  });
}

void WebViewBridge::emit(std::string_view event, const std::string& json_payload) {
  if (!view_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", std::string(event).c_str());
  g_variant_dict_insert(&args, "payload", "s", json_payload.c_str());
  std::string body(bridge_dispatch_call());
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, arguments, nullptr,
                                                 nullptr, nullptr, ignore_result, nullptr);
  g_variant_unref(arguments);
}

}  // namespace vantrel::shell

#include "web_view_bridge.h"

#include <memory>
#include <optional>

#include "bridge_script.h"

namespace vantrel::shell {
namespace {

// Holds what an asynchronous reply needs until the dispatcher has answered.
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

// An answer resolves the message's promise with the reply's text, which the
// bridge script routes to the call by its id; a refusal rejects it with the
// reason, as an Error whose message is the text.
void reply_with(const PendingReply& pending, const BridgeReply& reply) {
  if (reply.result) {
    const std::string text = bridge_reply_message(reply);
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, reply.error.c_str());
  }
}

void ignore_result(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
}

}  // namespace

void WebViewBridge::install(WebKitUserContentManager* manager) {
  const std::string source = bridge_script(BridgeTransport::webkit_message_handler);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // As bytes, so that a NUL inside the text reaches the check instead of
  // silently ending the message there.
  GBytes* bytes = jsc_value_is_string(message) ? jsc_value_to_string_as_bytes(message) : nullptr;
  std::optional<std::string_view> text;
  if (bytes) {
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text = std::string_view(data ? data : "", size);
  } else if (jsc_value_is_string(message)) {
    text = std::string_view();
  }
  // Without a view there is no page of ours to answer.
  dispatcher_.receive(text, uri ? uri : "",
                      [pending](const BridgeReply& answer) { reply_with(*pending, answer); });
  if (bytes) g_bytes_unref(bytes);
}

void WebViewBridge::post(const std::string& message) {
  if (!view_ || message.empty()) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "message", "s", message.c_str());
  std::string body(bridge_receive_call());
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, arguments, nullptr,
                                                 nullptr, nullptr, ignore_result, nullptr);
  g_variant_unref(arguments);
}

}  // namespace vantrel::shell

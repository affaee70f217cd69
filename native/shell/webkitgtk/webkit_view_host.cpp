#include "webkit_view_host.h"

#include "locked_down_view.h"

namespace vantrel::shell {
namespace {

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  // A crashed page would leave an empty window behind: load it again.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

}  // namespace

WebKitViewHost::WebKitViewHost(const AppConfig& config, BridgeDispatcher* dispatcher)
    : content_(config.content, config.host, config.content_security_policy),
      context_(new_web_context()) {
  content_.register_on(context_, config.scheme);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (dispatcher) {
    bridge_ = std::make_unique<WebViewBridge>(*dispatcher);
    bridge_->install(manager);
  }
  view_ = new_locked_down_view(context_, manager, std::string(config.capability.origin));
  g_object_ref_sink(view_);
  g_object_unref(manager);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  if (bridge_) bridge_->attach(view_);
}

WebKitViewHost::~WebKitViewHost() {
  if (bridge_) bridge_->attach(nullptr);
  g_object_unref(view_);
  g_object_unref(context_);
}

void WebKitViewHost::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

void WebKitViewHost::post_to_page(const std::string& message) {
  if (bridge_) bridge_->post(message);
}

}  // namespace vantrel::shell

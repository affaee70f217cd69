#pragma once
// The main window's web view on WebKitGTK: its own web context serving the
// embedded content on the app scheme, the locked-down view, and the bridge's
// transport to the dispatcher.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app_config.h"
#include "bridge_dispatch.h"
#include "content_scheme.h"
#include "web_view_bridge.h"
#include "web_view_host.h"

namespace vantrel::shell {

class WebKitViewHost final : public WebViewHost {
 public:
  // The view, ready to be put in a window; nothing loads before load().
  // Without `dispatcher` the page gets no bridge. `config` and `dispatcher`
  // outlive this object.
  WebKitViewHost(const AppConfig& config, BridgeDispatcher* dispatcher);
  ~WebKitViewHost() override;
  WebKitViewHost(const WebKitViewHost&) = delete;
  WebKitViewHost& operator=(const WebKitViewHost&) = delete;

  WebKitWebView* view() const { return view_; }
  void load(const std::string& uri);

  void post_to_page(const std::string& message) override;

 private:
  ContentScheme content_;
  std::unique_ptr<WebViewBridge> bridge_;
  WebKitWebContext* context_;
  WebKitWebView* view_;
};

}  // namespace vantrel::shell

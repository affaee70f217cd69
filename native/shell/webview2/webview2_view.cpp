// The main window's view in the Windows program: WebView2, with the page
// bridge over its web messages.
#include <shlobj.h>

#include "bridge_script.h"
#include "bridge_transport.h"
#include "page_bridge.h"
#include "webview2_host.h"
#include "win32_text.h"
#include "window_view.h"

namespace vantrel::shell {
namespace {

// The profile's folder: %LOCALAPPDATA%\<application id>.
std::wstring user_data_folder(std::string_view application_id) {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local) {
    folder = std::wstring(local) + L"\\" + vantrel::win32::wide_of(application_id);
  }
  if (local) CoTaskMemFree(local);
  return folder;
}

class WebView2View final : public WindowView {
 public:
  explicit WebView2View(App& app)
      : bridge_(app, [this](const std::string& json) {
          if (host_) host_->post_to_page(json);
        }) {}

  bool start(const AppConfig& config, HWND window, std::function<void(std::string)> on_failure,
             std::string* error) {
    WebView2Options options;
    options.user_data_folder = user_data_folder(config.identity.application_id);
    options.scheme = std::string(config.scheme);
    options.origin = std::string(config.capability.origin);
    options.start_uri = config.start_uri();
    // The transport first: the core's bridge script looks for it.
    options.document_script =
        std::string(webview2_transport_script()) + "\n" + std::string(bridge_script());
    options.on_message = [this](std::string message) { bridge_.receive(message); };
    options.on_failure = std::move(on_failure);
    ContentResponder content(config.content, std::string(config.capability.origin),
                             std::string(config.content_security_policy));
    host_ = WebView2Host::create(window, std::move(options), std::move(content), error);
    return host_ != nullptr;
  }

  void fit_to_window() override { host_->fit_to_window(); }
  void set_visible(bool visible) override { host_->set_visible(visible); }
  void focus() override { host_->focus(); }
  void emit(std::string_view event, const std::string& json_payload) override {
    bridge_.emit(event, json_payload);
  }
  void set_preferences(const DesktopPreferences& preferences) override {
    host_->set_dark(preferences.dark);
    host_->set_high_contrast(preferences.high_contrast);
  }

 private:
  PageBridge bridge_;
  std::unique_ptr<WebView2Host> host_;
};

}  // namespace

std::unique_ptr<WindowView> create_window_view(App& app, const AppConfig& config, void* window,
                                               std::function<void(std::string)> on_failure,
                                               WindowViewFailure* failure) {
  auto view = std::make_unique<WebView2View>(app);
  std::string error;
  if (!view->start(config, static_cast<HWND>(window), std::move(on_failure), &error)) {
    if (failure) {
      // Without the loader or the runtime there is no engine to show the
      // page with; the user is the one who can fix that.
      failure->engine_missing = true;
      failure->description = error;
    }
    return nullptr;
  }
  return view;
}

}  // namespace vantrel::shell

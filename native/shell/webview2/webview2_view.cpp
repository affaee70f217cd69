// The main window's view in the Windows program: WebView2, with the page
// bridge over its web messages.
#include <shlobj.h>

#include "bridge_dispatch.h"
#include "bridge_message.h"
#include "bridge_script.h"
#include "webview2_host.h"
#include "win32_text.h"
#include "window_view.h"

namespace vantrel::shell {
namespace {

// The profile's folder: %LOCALAPPDATA%\<application id>\WebView2 (the
// installer's uninstaller offers to delete it).
std::wstring user_data_folder(std::string_view application_id) {
  // Stays null if the folder cannot be found; the function then returns an empty string.
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local) {
    folder = std::wstring(local) + L"\\" + vantrel::win32::wide_of(application_id) + L"\\WebView2";
  }
  // The caller frees this string whatever the result of the call was.
  if (local) CoTaskMemFree(local);
  return folder;
}

// Joins the page's messages to the dispatcher: text from the host goes to dispatcher_, and replies
// and events go back through host_. The overrides use host_ without a test, so a view may be
// handed out only after start has returned true.
class WebView2View final : public WindowView {
 public:
  WebView2View(App& app, const AppConfig& config)
      : dispatcher_(app, std::string(config.capability.origin)) {}

  // Copies the configuration into the host's options and creates the host. True means only that
  // creation has begun; later failures go to on_failure.
  bool start(const AppConfig& config, HWND window, std::function<void(std::string)> on_failure,
             std::string* error) {
    WebView2Options options;
    options.user_data_folder = user_data_folder(config.identity.application_id);
    options.scheme = std::string(config.scheme);
    options.origin = std::string(config.capability.origin);
    options.start_uri = config.start_uri();
    options.document_script = bridge_script(BridgeTransport::webview2_web_message);
    options.host = std::string(config.host);
    options.content = config.content;
    options.content_security_policy = std::string(config.content_security_policy);
    options.on_message = [this](std::optional<std::string> text, std::string source) {
      // The string_view points into `text`, which lives only as long as this call of the lambda.
      dispatcher_.receive(text ? std::optional<std::string_view>(*text) : std::nullopt, source,
                          [this](const BridgeReply& reply) {
                            // host_ stays empty until create has returned below, hence the test.
                            if (host_) host_->post_to_page(bridge_reply_message(reply));
                          });
    };
    options.on_failure = std::move(on_failure);
    host_ = WebView2Host::create(window, std::move(options), error);
    return host_ != nullptr;
  }

  void fit_to_window() override { host_->fit_to_window(); }
  void set_visible(bool visible) override { host_->set_visible(visible); }
  void focus() override { host_->focus(); }
  void emit(std::string_view event, const std::string& json_payload) override {
    host_->post_to_page(bridge_event_message(event, json_payload));
  }
  // Each setter applies the full appearance, so this does so twice, with the same end state.
  void set_preferences(const DesktopPreferences& preferences) override {
    host_->set_dark(preferences.dark);
    host_->set_high_contrast(preferences.high_contrast);
  }

 private:
  BridgeDispatcher dispatcher_;
  // Declared after dispatcher_ and so destroyed before it: the dispatcher is still there while the
  // host closes.
  std::unique_ptr<WebView2Host> host_;
};

}  // namespace

// `window` has to be an HWND, passed as void* by the shared interface.
std::unique_ptr<WindowView> create_window_view(App& app, const AppConfig& config, void* window,
                                               std::function<void(std::string)> on_failure,
                                               WindowViewFailure* failure) {
  auto view = std::make_unique<WebView2View>(app, config);
  std::string error;
  // False means create returned no host, which happens only when the loader or the runtime is
  // missing.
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

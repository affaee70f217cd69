#pragma once
// The main window's web view on Windows: a WebView2 controller filling the
// window's client area, locked down to the program's own origin.
//   - content: the custom scheme app://localhost, answered from memory
//     through WebResourceRequested (content_response.h), policy on the page;
//   - navigation: anything outside the own origin is cancelled; no WebView2
//     window ever opens, a web link the user opened goes to the default
//     browser;
//   - off: dev tools (release builds), the default context menu, the status
//     bar, zoom, autofill, password saving, browser accelerator keys,
//     downloads, permissions;
//   - every message the page posts reaches `on_message` with the address of
//     the document that posted it (the bridge dispatcher checks it).
// Created on the UI thread; every call on it too.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "content_table.h"
#include "webview2_loader.h"
#include "webview2_sdk.h"

namespace vantrel::shell {

struct WebView2Options {
  std::wstring user_data_folder;
  std::string scheme;            // "app"
  std::string origin;            // "app://localhost"
  std::string start_uri;         // "app://localhost/index.html"
  std::string document_script;   // runs before the page's own script, top frame
  std::string host;              // "localhost"
  std::span<const ContentEntry> content;
  std::string content_security_policy;
  // The text the page posted (nothing when it posted something else) and
  // the address of the document that posted it.
  std::function<void(std::optional<std::string> text, std::string source)> on_message;
  // The environment or the controller could not be made: fatal.
  std::function<void(std::string error)> on_failure;
};

class WebView2Host {
 public:
  // Fails at once (nullptr and `error`) when the loader or the runtime is
  // missing; the view itself comes up asynchronously afterwards, and a
  // failure then is reported to `on_failure`.
  static std::unique_ptr<WebView2Host> create(HWND window, WebView2Options options,
                                              std::string* error);
  ~WebView2Host();
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  // The window's client area changed.
  void fit_to_window();
  // Visibility follows the window's, so a hidden page can throttle itself.
  void set_visible(bool visible);
  void focus();
  // One message (bridge_message.h) for the page's bridge.
  void post_to_page(const std::string& message);
  void set_dark(bool dark);
  void set_high_contrast(bool high_contrast);

 private:
  WebView2Host(HWND window, WebView2Options options, WebView2Loader loader);
  void start();
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void lock_down_settings();
  void add_handlers();
  void apply_appearance();
  void fail(const std::string& what, HRESULT result);

  HWND window_;
  WebView2Options options_;
  WebView2Loader loader_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  bool visible_ = false;
  std::optional<bool> dark_;
  bool high_contrast_ = false;
  std::wstring contrast_script_id_;
  // Lets a completion that arrives after destruction do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel::shell

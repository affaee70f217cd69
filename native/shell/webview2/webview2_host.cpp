/*
 * Brings up a WebView2 view in two asynchronous steps and connects it to the program through
 * callbacks. After create has checked the loader and the runtime, start asks for the environment,
 * on_environment asks for the controller, and on_controller sets up the view and navigates last.
 * Visibility and appearance that arrive earlier wait in members until on_controller applies them.
 * When the browser process exits, the same chain runs again from start with the same options.
 */
#include "webview2_host.h"

#include <shlwapi.h>

#include <cctype>

#include <cstdio>

#include "com_handler.h"
#include "content_response.h"
#include "page_address.h"
#include "environment_options.h"
#include "win32_text.h"

namespace vantrel::shell {
namespace {

using vantrel::win32::strict_utf8_of;
using vantrel::win32::wide_of;

// Takes a string WebView2 handed out (CoTaskMemAlloc'd) and frees it.
std::string take_string(LPWSTR text) {
  std::string utf8;
  if (text) {
    // Text that strict_utf8_of cannot convert becomes an empty string, so callers cannot tell it
    // from a null pointer.
    utf8 = strict_utf8_of(text).value_or(std::string());
    CoTaskMemFree(text);
  }
  return utf8;
}

bool is_web_link(const std::string& uri) {
  auto starts = [&uri](std::string_view prefix) {
    if (uri.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // The cast matters: tolower is undefined for a negative char, which a byte of 0x80 or above
      // can be.
      if (std::tolower(static_cast<unsigned char>(uri[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// ShellExecuteW would also start programs, files and other schemes' handlers, so whatever is not
// http or https ends here.
void open_in_browser(const std::string& uri) {
  if (!is_web_link(uri)) return;
  // The default browser, as the user set it; a failure is ignored like any
  // other window operation.
  ShellExecuteW(nullptr, L"open", wide_of(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Eight hex digits, as HRESULTs are usually written: E_FAIL gives 0x80004005. With the prefix and
// the terminator that takes 11 of the 16 characters.
std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return code;
}

}  // namespace

// The loader and the runtime are checked here, synchronously, so the caller gets a plain error
// before any asynchronous work begins.
std::unique_ptr<WebView2Host> WebView2Host::create(HWND window, WebView2Options options,
                                                   std::string* error) {
  LoadedWebView2 loaded = load_webview2_loader();
  if (!loaded.loader) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  if (!installed_runtime_version(*loaded.loader)) {
    if (error) *error = "the Microsoft Edge WebView2 Runtime is not installed";
    return nullptr;
  }
  // The constructor is private, out of make_unique's reach, hence the plain new.
  std::unique_ptr<WebView2Host> host(
      new WebView2Host(window, std::move(options), *loaded.loader));
  // If the request for the environment fails at once, on_failure runs inside this call, before the
  // caller has the host; the host is still returned.
  host->start();
  return host;
}

WebView2Host::WebView2Host(HWND window, WebView2Options options, WebView2Loader loader)
    : window_(window), options_(std::move(options)), loader_(loader) {}

// The flag goes down first, so a completion that runs from here on sees false and leaves the host
// alone. The completions share the flag's ownership and can read it after the host is gone.
WebView2Host::~WebView2Host() {
  *alive_ = false;
  if (controller_) controller_->Close();
}

void WebView2Host::fail(const std::string& what, HRESULT result) {
  if (options_.on_failure) options_.on_failure(what + " (" + hresult_text(result) + ")");
}

// Runs once from create, and again from the ProcessFailed handler with the members of the old
// browser already reset.
void WebView2Host::start() {
  auto options = make_environment_options(wide_of(options_.scheme));
  auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, alive = alive_](HRESULT result, ICoreWebView2Environment* environment) {
        // The flag is read before any member, because `this` may already dangle when the
        // completion arrives.
        return *alive ? on_environment(result, environment) : S_OK;
      });
  const HRESULT result = loader_.create_environment(
      nullptr, options_.user_data_folder.c_str(), options.Get(), completed.Get());
  // This covers a request refused at once; a failure that comes up later reaches on_environment as
  // its result.
  if (FAILED(result)) fail("cannot start the WebView2 environment", result);
}

// Returns S_OK on failure too: the error has gone to on_failure.
HRESULT WebView2Host::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    fail("cannot create the WebView2 environment", result);
    return S_OK;
  }
  // The ComPtr takes its own reference, which keeps the environment for the responses built in the
  // WebResourceRequested handler.
  environment_ = environment;
  auto completed = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, alive = alive_](HRESULT result, ICoreWebView2Controller* controller) {
        return *alive ? on_controller(result, controller) : S_OK;
      });
  result = environment_->CreateCoreWebView2Controller(window_, completed.Get());
  if (FAILED(result)) fail("cannot create the WebView2 controller", result);
  return S_OK;
}

// The order counts: settings, handlers and the resource filter have to be in place before
// Navigate, or the first page would load without them.
HRESULT WebView2Host::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    fail("cannot create the WebView2 controller", result);
    return S_OK;
  }
  controller_ = controller;
  result = controller_->get_CoreWebView2(&view_);
  if (FAILED(result) || !view_) {
    fail("the WebView2 controller has no view", result);
    return S_OK;
  }
  lock_down_settings();
  add_handlers();
  apply_appearance();
  fit_to_window();
  // Applies the last value set_visible stored, which may have come before there was a controller.
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  // The bridge first: it has to exist before the page's own script runs.
  view_->AddScriptToExecuteOnDocumentCreated(wide_of(options_.document_script).c_str(), nullptr);
  view_->AddWebResourceRequestedFilter(wide_of(options_.origin + "/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->Navigate(wide_of(options_.start_uri).c_str());
  return S_OK;
}

void WebView2Host::lock_down_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(&settings)) || !settings) return;
#ifdef NDEBUG
  // Debug builds, without NDEBUG, keep the runtime's default for the dev tools.
  settings->put_AreDevToolsEnabled(FALSE);
#endif
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  // Web messages carry both directions of the bridge, post_to_page and on_message, so they must
  // stay on.
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsScriptEnabled(TRUE);
  // The newer settings live in later interfaces. A runtime that lacks one fails the As query, and
  // that group is passed over while the others still apply.
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings.As(&settings3))) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  ComPtr<ICoreWebView2Settings4> settings4;
  if (SUCCEEDED(settings.As(&settings4))) {
    settings4->put_IsGeneralAutofillEnabled(FALSE);
    settings4->put_IsPasswordAutosaveEnabled(FALSE);
  }
  ComPtr<ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings.As(&settings5))) settings5->put_IsPinchZoomEnabled(FALSE);
  ComPtr<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings.As(&settings6))) settings6->put_IsSwipeNavigationEnabled(FALSE);
}

void WebView2Host::add_handlers() {
  // Each registration overwrites the token; no handler is removed singly.
  EventRegistrationToken token;
  // A copy, captured by value, so the navigation handler does not need the host.
  const std::string origin = options_.origin;

  // Our own origin only; every other navigation, in any frame, is cancelled.
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [origin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (!has_origin(take_string(uri), origin)) args->put_Cancel(TRUE);
        return S_OK;
      });
  view_->add_NavigationStarting(navigation.Get(), &token);
  view_->add_FrameNavigationStarting(navigation.Get(), &token);

  // No WebView2 window ever. A web link opens in the default browser when
  // the user opened it: Chromium consumes the page's user activation with
  // each window it asks for, so one click opens one link, however many a
  // script asks for in its wake.
  view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Set before anything is examined, so a request that opens no link is marked handled
            // as well.
            args->put_Handled(TRUE);
            BOOL user = FALSE;
            args->get_IsUserInitiated(&user);
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // Taken even when it will not be opened, because take_string also frees it.
            const std::string link = take_string(uri);
            if (user) open_in_browser(link);
            return S_OK;
          })
          .Get(),
      &token);

  view_->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            // Setting a state answers the request here, so the user sees no permission prompt.
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .Get(),
      &token);

  ComPtr<ICoreWebView2_4> view4;
  if (SUCCEEDED(view_.As(&view4))) {
    view4->add_DownloadStarting(
        make_handler<ICoreWebView2DownloadStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
              args->put_Cancel(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
  }

  view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            // Without a request there is no address to look up, and the event passes without a
            // response from the program.
            if (FAILED(args->get_Request(&request)) || !request) return S_OK;
            LPWSTR uri = nullptr;
            request->get_Uri(&uri);
            const ContentResponse answer = respond_to_content_request(
                options_.content, options_.host, options_.content_security_policy,
                take_string(uri));
            // Line breaks go between the headers, not after the last: two headers give "A: 1",
            // CRLF, "B: 2".
            std::string headers;
            for (const auto& [name, value] : answer.headers) {
              if (!headers.empty()) headers += "\r\n";
              headers += name + ": " + value;
            }
            // SHCreateMemStream copies the bytes, so the body may outlive `answer`. Attach takes
            // over the reference the call returns; a plain assignment would add a second one and
            // leak the stream.
            ComPtr<IStream> body;
            body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                          static_cast<UINT>(answer.body.size())));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            if (SUCCEEDED(environment_->CreateWebResourceResponse(
                    body.Get(), answer.status, wide_of(answer.reason).c_str(),
                    wide_of(headers).c_str(), &response))) {
              args->put_Response(response.Get());
            }
            return S_OK;
          })
          .Get(),
      &token);

  view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr;
            args->get_Source(&source);
            // The address comes from the event's arguments, not from the posted text, so the page
            // does not state it itself.
            std::string document = take_string(source);
            LPWSTR text = nullptr;
            // Stays nullopt when the page posted something other than a string, which keeps that
            // case apart from an empty string.
            std::optional<std::string> message;
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) message = take_string(text);
            if (options_.on_message) options_.on_message(std::move(message), std::move(document));
            return S_OK;
          })
          .Get(),
      &token);

  view_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind;
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              // The controller is gone with its browser: start over.
              controller_.Reset();
              view_.Reset();
              environment_.Reset();
              // The id belongs to the old view; kept, it would make apply_appearance remove a
              // script the new view never had.
              contrast_script_id_.clear();
              start();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                       kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
              // A crashed page would leave an empty window behind.
              view_->Reload();
            }
            return S_OK;
          })
          .Get(),
      &token);
}

// Does nothing until there is a controller; on_controller calls it again then, so an early resize
// is not lost.
void WebView2Host::fit_to_window() {
  if (!controller_) return;
  RECT bounds;
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

void WebView2Host::set_visible(bool visible) {
  visible_ = visible;
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2Host::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// A message sent while there is no view is dropped, not queued.
void WebView2Host::post_to_page(const std::string& message) {
  // As a string: the bridge script parses every message itself.
  if (view_) view_->PostWebMessageAsString(wide_of(message).c_str());
}

// Until the first call dark_ is empty, and apply_appearance leaves the profile's colour scheme
// alone.
void WebView2Host::set_dark(bool dark) {
  dark_ = dark;
  apply_appearance();
}

void WebView2Host::set_high_contrast(bool high_contrast) {
  high_contrast_ = high_contrast;
  apply_appearance();
}

// Applies the whole stored state each time, so on_controller and both setters can call it in
// whatever order they come.
void WebView2Host::apply_appearance() {
  if (!view_) return;
  // The colour scheme goes to the page as prefers-color-scheme. Reduced
  // motion needs nothing here: WebView2 reads the system's animation setting
  // itself for prefers-reduced-motion.
  ComPtr<ICoreWebView2_13> view13;
  ComPtr<ICoreWebView2Profile> profile;
  if (dark_ && SUCCEEDED(view_.As(&view13)) && SUCCEEDED(view13->get_Profile(&profile))) {
    profile->put_PreferredColorScheme(*dark_ ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                             : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
  }
  // High contrast is a class on the page's root element, as on Linux: set
  // now, and again on every document the view creates.
  const std::wstring toggle = std::wstring(L"document.documentElement.classList.toggle(") +
                              L"'desktop-high-contrast', " +
                              (high_contrast_ ? L"true" : L"false") + L");";
  // The second argument of toggle forces the state: true adds the class, false removes it, and
  // running it twice does not flip it back.
  view_->ExecuteScript(toggle.c_str(), nullptr);
  // A registered script is withdrawn by its id; left in, it would go on adding the class to new
  // documents with high contrast off.
  if (!contrast_script_id_.empty()) {
    view_->RemoveScriptToExecuteOnDocumentCreated(contrast_script_id_.c_str());
    contrast_script_id_.clear();
  }
  // The script runs when a document is created, before its HTML is parsed, so it waits for
  // DOMContentLoaded to find the root element.
  if (high_contrast_) {
    view_->AddScriptToExecuteOnDocumentCreated(
        L"document.addEventListener('DOMContentLoaded', () => "
        L"document.documentElement.classList.add('desktop-high-contrast'));",
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, alive = alive_](HRESULT result, LPCWSTR id) {
              // The assignment copies the text, as the pointer belongs to the caller.
              if (*alive && SUCCEEDED(result) && id) contrast_script_id_ = id;
              return S_OK;
            })
            .Get());
  }
}

}  // namespace vantrel::shell

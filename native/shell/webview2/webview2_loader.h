#pragma once
// The WebView2 loader: WebView2Loader.dll from the program's own folder (the
// SDK's static loader is for MSVC only), and the two functions of it the
// program uses.
#include <optional>
#include <string>

#include "webview2_sdk.h"

namespace vantrel::shell {

struct WebView2Loader {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
      PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

  CreateEnvironment create_environment = nullptr;
  BrowserVersion browser_version = nullptr;
};

struct LoadedWebView2 {
  std::optional<WebView2Loader> loader;  // set when the DLL and both functions were found
  std::string error;                     // what was missing otherwise
};

// Loads the DLL from the folder of the running program only: never from the
// working directory, PATH or the system folders, where anyone could have put
// a DLL of that name.
LoadedWebView2 load_webview2_loader();

// The version of the WebView2 runtime the loader would start, asked of the
// runtime itself (a per-user install leaves the machine-wide registry keys
// empty). Empty when no runtime is installed.
std::optional<std::wstring> installed_runtime_version(const WebView2Loader& loader);

}  // namespace vantrel::shell

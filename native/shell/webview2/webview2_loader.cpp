/*
 * Finds the two loader functions at run time, so the program can start without the DLL and report
 * what is missing.
 */
#include "webview2_loader.h"

namespace vantrel::shell {

LoadedWebView2 load_webview2_loader() {
  HMODULE dll = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!dll) {
    return {std::nullopt, "WebView2Loader.dll is missing from the program's folder (error " +
                              std::to_string(GetLastError()) + ")"};
  }
  // Never freed: the environment and its views call into it until the end.
  WebView2Loader loader;
  loader.create_environment = reinterpret_cast<WebView2Loader::CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.browser_version = reinterpret_cast<WebView2Loader::BrowserVersion>(
      reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  // Both or nothing: callers use the pointers without testing them.
  if (!loader.create_environment || !loader.browser_version) {
    return {std::nullopt, "WebView2Loader.dll lacks the functions the program needs"};
  }
  return {loader, {}};
}

// A failed call, a null string and an empty one all count as no runtime.
std::optional<std::wstring> installed_runtime_version(const WebView2Loader& loader) {
  LPWSTR version = nullptr;
  const HRESULT result = loader.browser_version(nullptr, &version);
  std::optional<std::wstring> found;
  // Copies the text before the next line frees it.
  if (SUCCEEDED(result) && version && *version) found = version;
  if (version) CoTaskMemFree(version);
  return found;
}

}  // namespace vantrel::shell

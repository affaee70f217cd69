#pragma once
// The options the WebView2 environment is created with: the SDK's options
// class is written with WRL, so this is its mingw-w64 counterpart. It carries
// the one custom scheme of the program's own origin (such as app://localhost),
// registered as secure and with an authority, so the page is a secure context
// with the origin "app://localhost" and its content comes from
// WebResourceRequested alone.
#include <string>

#include "webview2_sdk.h"

namespace vantrel::shell {

// `scheme` such as L"app". The object starts with one reference.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring scheme);

}  // namespace vantrel::shell

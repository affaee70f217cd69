#pragma once
// WebView2.h as GCC needs it: the SDK's header, then the __CRT_UUID_DECL of
// every interface it declares (generated at configure time), so __uuidof and
// ComPtr work as with MSVC.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include "webview2_uuids.h"

namespace vantrel::shell {

using Microsoft::WRL::ComPtr;

}  // namespace vantrel::shell

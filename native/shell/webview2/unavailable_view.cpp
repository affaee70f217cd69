// The view of a Windows build made without the WebView2 SDK (./dev could not
// fetch it): the program starts, says it has no web view and ends, as it does
// on a machine without the runtime.
#include "window_view.h"

namespace vantrel::shell {

std::unique_ptr<WindowView> create_window_view(App&, const AppConfig&, void*,
                                               std::function<void(std::string)>,
                                               WindowViewFailure* failure) {
  if (failure) {
    failure->engine_missing = true;
    failure->description = "this build of Vantrel was made without the WebView2 SDK";
  }
  return nullptr;
}

}  // namespace vantrel::shell

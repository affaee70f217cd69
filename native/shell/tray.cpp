#include "tray.h"

namespace vantrel::shell {

std::shared_ptr<TrayIcon> setup_tray(App&, std::string* error) {
  if (error) *error = "tray: not built yet";
  return nullptr;
}

}  // namespace vantrel::shell

#include "tray_status.h"

namespace vantrel::shell {

vantrel::AgentsResult query_and_update_tray(App&) {
  vantrel::AgentsResult result;
  result.error = "tray: not built yet";
  return result;
}

void refresh_and_broadcast(App& app) { query_and_update_tray(app); }

}  // namespace vantrel::shell

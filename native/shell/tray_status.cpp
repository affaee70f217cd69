#include "tray_status.h"

#include "agents_query.h"
#include "tray_update.h"

namespace vantrel::shell {

vantrel::AgentsResult query_and_update_tray(App& app) {
  vantrel::AgentsResult result = vantrel::query_agents(vantrel::Scope::local);
  update_tray(app.tray_state(), result);
  return result;
}

void refresh_and_broadcast(App& app) {
  const vantrel::AgentsResult result = query_and_update_tray(app);
  const vantrel::JsonText json = vantrel::write_agents_result(result, vantrel::JsonLayout::compact);
  // A result that cannot be written out cannot reach the page; the tray has
  // been updated all the same.
  if (json.text) app.emit_to_windows("agents-refreshed", *json.text);
}

}  // namespace vantrel::shell

#include "tray_status.h"

#include "agents_query.h"
#include "scope.h"
#include "tray_update.h"

namespace vantrel::shell {

vantrel::AgentsResult query_and_update_tray(App& app) {
  vantrel::AgentsResult result = vantrel::query_agents(vantrel::Scope::local);
  update_tray(app.tray_state(), result);
  return result;
}

namespace {

void broadcast(App& app, const vantrel::AgentsResult& result) {
  const vantrel::JsonText json = vantrel::write_agents_result(result, vantrel::JsonLayout::compact);
  // A result that cannot be written out cannot reach the page; the tray has
  // been updated all the same.
  if (json.text) app.emit_to_windows("agents-refreshed", *json.text);
}

}  // namespace

void refresh_and_broadcast(App& app) { broadcast(app, query_and_update_tray(app)); }

void broadcast_failed_refresh(App& app, const std::string& why) {
  const vantrel::AgentsResult result = vantrel::failed_result(
      "Vantrel " + std::string(vantrel::scope_name(vantrel::Scope::local)) +
      " read task failed: " + why);
  update_tray(app.tray_state(), result);
  broadcast(app, result);
}

}  // namespace vantrel::shell

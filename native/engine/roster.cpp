#include "roster.h"

#include "agents_query.h"
#include "json_decoder.h"
#include "json_write.h"

namespace vantrel {

template <>
const json::RecordSchema& json::schema_of<RosterAgent>() {
  static constexpr json::FieldSpec fields[] = {
      json::field<&RosterAgent::id>("id", json::Need::required),
      json::field<&RosterAgent::label>("label"),
      json::field<&RosterAgent::detected>("detected"),
      json::field<&RosterAgent::enabled>("enabled"),
      json::field<&RosterAgent::manifest>("manifest"),
  };
  static const json::RecordSchema schema = json::record_schema<RosterAgent>(fields);
  return schema;
}

template <>
const json::RecordSchema& json::schema_of<RosterReport>() {
  static constexpr json::FieldSpec fields[] = {
      json::field<&RosterReport::schema>("schema", json::Need::required),
      json::field<&RosterReport::agents>("agents"),
  };
  static const json::RecordSchema schema = json::record_schema<RosterReport>(fields);
  return schema;
}

template <class W>
bool write_json(W& w, const RosterAgent& a) {
  return w.StartObject() && write_member(w, "id", a.id) && write_member(w, "label", a.label) &&
         write_member(w, "detected", a.detected) && write_member(w, "enabled", a.enabled) &&
         write_member(w, "manifest", a.manifest) && w.EndObject();
}

template <class W>
bool write_json(W& w, const RosterReport& r) {
  return w.StartObject() && write_member(w, "schema", r.schema) && write_member(w, "agents", r.agents) &&
         w.EndObject();
}

template <class W>
bool write_json(W& w, const RosterResult& r) {
  return w.StartObject() && write_member(w, "report", r.report) && write_member(w, "error", r.error) &&
         w.EndObject();
}

namespace {

RosterResult roster_error(std::string message) { return RosterResult{std::nullopt, std::move(message)}; }

}  // namespace

RosterParse parse_roster(std::string_view text) {
  RosterReport report;
  if (auto error = json::decode(text, report)) return RosterParse{std::nullopt, std::move(*error)};
  return RosterParse{std::move(report), {}};
}

bool is_valid_agent_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-') return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

RosterResult read_roster() {
  CliOutput run = run_cli({"agents", "list", "--json"});
  if (!run.output) return roster_error(std::move(run.error));
  RosterParse parsed = parse_roster(*run.output);
  if (!parsed.report) return roster_error("Roster JSON did not parse: " + parsed.error);
  return RosterResult{std::move(parsed.report), std::nullopt};
}

RosterResult write_roster(std::string_view agent_id, bool enabled,
                          const std::function<void()>& refresh_and_broadcast) {
  if (!is_valid_agent_id(agent_id)) return roster_error("Invalid agent id: " + std::string(agent_id));
  CliOutput run = run_cli({"agents", enabled ? "enable" : "disable", std::string(agent_id)});
  if (!run.output) return roster_error(std::move(run.error));
  // The change has taken effect: the tray and the open view learn of it even
  // if reading the roster back fails.
  if (refresh_and_broadcast) refresh_and_broadcast();
  return read_roster();
}

RosterResult roster_task_failed(RosterOp op, std::string_view why) {
  return roster_error(std::string(op == RosterOp::read ? "roster read task failed: " : "roster write task failed: ") +
                      std::string(why));
}

JsonText write_roster_result(const RosterResult& result) { return write_json_text(result, JsonLayout::compact); }

}  // namespace vantrel

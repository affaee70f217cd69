/*
 * Converts between roster JSON text and the roster structs. Reading is driven by tables: the
 * schema_of specialisations tie JSON member names to struct fields, and parse_roster has
 * json::decode fill a RosterReport. Writing goes through the write_json overloads, nested from
 * result to report to agent. Both halves spell out the member names, so a renamed or added field
 * has to be changed in each.
 */
#include "json_decoder.h"
#include "json_write.h"
#include "roster.h"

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
  // Built on the first call and kept for the life of the program, because callers get a reference
  // to it.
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
  // The chain stops at the first write that fails, and the false travels up through the enclosing
  // write_json.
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

RosterParse parse_roster(std::string_view text) {
  RosterReport report;
  // A report filled partly before the error is dropped; only the message goes back.
  if (auto error = json::decode(text, report)) return RosterParse{std::nullopt, std::move(*error)};
  return RosterParse{std::move(report), {}};
}

JsonText write_roster_result(const RosterResult& result) { return write_json_text(result, JsonLayout::compact); }

}  // namespace vantrel

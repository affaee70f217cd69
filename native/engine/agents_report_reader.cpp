/*
 * Turns report text into an AgentsReport by way of one member table per record type.
 * parse_agents_report hands the text and an empty report to json::decode, and the schema_of
 * specialisations say what each record may hold, from the report through its agents down to their
 * sessions, threads and activities. The keys must match those written in agents_result.cpp, since
 * text written from an accepted report has to be readable again.
 */
#include "agents_report_reader.h"

#include "json_decoder.h"

namespace vantrel {

// The tables give each record's members, their JSON types (from the member
// types) and which are required; defaults are the structs' initialisers.

template <>
const json::RecordSchema& json::schema_of<LiveSession>() {
  // Dropping a row would still compile, but its key would then count as unknown and be skipped,
  // and the view would get null even where the CLI sent a value.
  static constexpr json::FieldSpec fields[] = {
      json::field<&LiveSession::instance>("instance"),
      json::field<&LiveSession::session_id>("session_id"),
      json::field<&LiveSession::title>("title"),
      json::field<&LiveSession::host>("host"),
      json::field<&LiveSession::project>("project"),
      json::field<&LiveSession::started_at>("started_at"),
      json::field<&LiveSession::age_s>("age_s"),
  };
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid; the language runs this initialisation once even when several threads arrive together.
  static const json::RecordSchema schema = json::record_schema<LiveSession>(fields);
  return schema;
}

template <>
const json::RecordSchema& json::schema_of<RecentThread>() {
  static constexpr json::FieldSpec fields[] = {
      json::field<&RecentThread::instance>("instance"),
      json::field<&RecentThread::title>("title"),
      json::field<&RecentThread::updated_at>("updated_at"),
  };
  static const json::RecordSchema schema = json::record_schema<RecentThread>(fields);
  return schema;
}

template <>
const json::RecordSchema& json::schema_of<RecentActivity>() {
  // One activity without a date rejects the whole report, not just that activity. A missing
  // visibility reads as an empty string, since that member is no optional.
  static constexpr json::FieldSpec fields[] = {
      json::field<&RecentActivity::date>("date", json::Need::required),
      json::field<&RecentActivity::project_focus>("project_focus"),
      json::field<&RecentActivity::key_actions>("key_actions"),
      json::field<&RecentActivity::visibility>("visibility"),
  };
  static const json::RecordSchema schema = json::record_schema<RecentActivity>(fields);
  return schema;
}

template <>
const json::RecordSchema& json::schema_of<Agent>() {
  // The two live counts are unsigned and the other two signed, so -1 is out of range for
  // live_count but fits session_count.
  static constexpr json::FieldSpec fields[] = {
      json::field<&Agent::id>("id", json::Need::required),
      json::field<&Agent::type>("type"),
      json::field<&Agent::instance>("instance"),
      json::field<&Agent::role_narrative>("role_narrative"),
      json::field<&Agent::last_updated>("last_updated"),
      json::field<&Agent::capability_count>("capability_count"),
      json::field<&Agent::session_count>("session_count"),
      json::field<&Agent::freshest_session_date>("freshest_session_date"),
      json::field<&Agent::recent_activity>("recent_activity"),
      json::field<&Agent::parse_error>("parse_error"),
      json::field<&Agent::source>("source"),
      json::field<&Agent::source_kind>("source_kind"),
      json::field<&Agent::live_process_count>("live_process_count"),
      json::field<&Agent::live_count>("live_count"),
      json::field<&Agent::live_sessions>("live_sessions"),
      json::field<&Agent::recent_threads>("recent_threads"),
  };
  static const json::RecordSchema schema = json::record_schema<Agent>(fields);
  return schema;
}

template <>
const json::RecordSchema& json::schema_of<Source>() {
  // A missing reachable or agent_count reads as false or 0 and can't be told from a source that
  // sent those values.
  static constexpr json::FieldSpec fields[] = {
      json::field<&Source::name>("name", json::Need::required),
      json::field<&Source::kind>("kind"),
      json::field<&Source::reachable>("reachable"),
      json::field<&Source::agent_count>("agent_count"),
  };
  static const json::RecordSchema schema = json::record_schema<Source>(fields);
  return schema;
}

template <>
const json::RecordSchema& json::schema_of<AgentsReport>() {
  static constexpr json::FieldSpec fields[] = {
      json::field<&AgentsReport::schema>("schema", json::Need::required),
      json::field<&AgentsReport::generated_from>("generated_from"),
      json::field<&AgentsReport::machine>("machine"),
      json::field<&AgentsReport::agents>("agents"),
      json::field<&AgentsReport::sources>("sources"),
  };
  static const json::RecordSchema schema = json::record_schema<AgentsReport>(fields);
  return schema;
}

ReportParse parse_agents_report(std::string_view text) {
  AgentsReport report;
  // The report is filled in place, so a failed decode may leave it partly filled; it is dropped
  // here and only the message goes out.
  if (auto error = json::decode(text, report)) return ReportParse{std::nullopt, std::move(*error)};
  return ReportParse{std::move(report), {}};
}

}  // namespace vantrel

/*
 * Writes an AgentsResult as JSON text and builds the result for failures that come before a run.
 * write_agents_result passes the whole result to write_json_text, and the write_json overloads,
 * one per record type, put out each record's members, with the report nested inside the result.
 * Keys and their order are part of the output's contract, so a member added to a struct needs a
 * line here and a row in the reader's table.
 */
#include "agents_result.h"

#include "json_write.h"

namespace vantrel {

// Members in the order the view and the self-test expect them.

template <class W>
bool write_json(W& w, const LiveSession& s) {
  // The && chain runs left to right, which fixes the member order, and stops at the first call
  // that returns false, so a failed write is passed up as the record's own result.
  return w.StartObject() && write_member(w, "instance", s.instance) && write_member(w, "session_id", s.session_id) &&
         write_member(w, "title", s.title) && write_member(w, "host", s.host) &&
         write_member(w, "project", s.project) && write_member(w, "started_at", s.started_at) &&
         write_member(w, "age_s", s.age_s) && w.EndObject();
}

template <class W>
bool write_json(W& w, const RecentThread& t) {
  return w.StartObject() && write_member(w, "instance", t.instance) && write_member(w, "title", t.title) &&
         write_member(w, "updated_at", t.updated_at) && w.EndObject();
}

template <class W>
bool write_json(W& w, const RecentActivity& a) {
  return w.StartObject() && write_member(w, "date", a.date) && write_member(w, "project_focus", a.project_focus) &&
         write_member(w, "key_actions", a.key_actions) && write_member(w, "visibility", a.visibility) &&
         w.EndObject();
}

template <class W>
bool write_json(W& w, const Agent& a) {
  // Empty optionals are written too: an agent read without live_count goes out with
  // "live_count":null, which reads back as unset, so a second round gives the same text.
  return w.StartObject() && write_member(w, "id", a.id) && write_member(w, "type", a.type) &&
         write_member(w, "instance", a.instance) && write_member(w, "role_narrative", a.role_narrative) &&
         write_member(w, "last_updated", a.last_updated) && write_member(w, "capability_count", a.capability_count) &&
         write_member(w, "session_count", a.session_count) &&
         write_member(w, "freshest_session_date", a.freshest_session_date) &&
         write_member(w, "recent_activity", a.recent_activity) && write_member(w, "parse_error", a.parse_error) &&
         write_member(w, "source", a.source) && write_member(w, "source_kind", a.source_kind) &&
         write_member(w, "live_process_count", a.live_process_count) && write_member(w, "live_count", a.live_count) &&
         write_member(w, "live_sessions", a.live_sessions) && write_member(w, "recent_threads", a.recent_threads) &&
         w.EndObject();
}

template <class W>
bool write_json(W& w, const Source& s) {
  return w.StartObject() && write_member(w, "name", s.name) && write_member(w, "kind", s.kind) &&
         write_member(w, "reachable", s.reachable) && write_member(w, "agent_count", s.agent_count) && w.EndObject();
}

template <class W>
bool write_json(W& w, const AgentsReport& r) {
  return w.StartObject() && write_member(w, "schema", r.schema) &&
         write_member(w, "generated_from", r.generated_from) && write_member(w, "machine", r.machine) &&
         write_member(w, "agents", r.agents) && write_member(w, "sources", r.sources) && w.EndObject();
}

template <class W>
bool write_json(W& w, const AgentsResult& r) {
  // The fuzz target compares the compact text around the report literally, from
  // {"health":"green","report": to the closing members, so renaming or reordering these breaks it.
  return w.StartObject() && write_member(w, "health", health_name(r.health)) && write_member(w, "report", r.report) &&
         write_member(w, "error", r.error) && write_member(w, "command", r.command) &&
         write_member(w, "cli_path", r.cli_path) && write_member(w, "cli_resolved_via", r.cli_resolved_via) &&
         w.EndObject();
}

// Leaves command and both cli members empty, which tells the reader of the result that no run was
// attempted.
AgentsResult failed_result(std::string message) {
  AgentsResult result;
  result.health = Health::red;
  result.error = std::move(message);
  return result;
}

JsonText write_agents_result(const AgentsResult& result, JsonLayout layout) {
  return write_json_text(result, layout);
}

// Counts the entries actually listed, not the agent_count figures of the sources. A failed query
// and an empty report both give 0, so check report to tell them apart.
std::size_t agent_count(const AgentsResult& result) { return result.report ? result.report->agents.size() : 0; }

}  // namespace vantrel

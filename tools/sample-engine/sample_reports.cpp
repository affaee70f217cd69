/*
 * Loads four embedded JSON documents into one data set and builds the agents report and the roster
 * from it as JSON trees. The builders edit copies and take the data set as const, so it can serve
 * several calls. Local agents are joined with scanned presence sessions by agent id, while peers'
 * agents keep the sessions their own data lists. The roster is the default one with the user's
 * stored choices laid over it.
 */
#include "sample_reports.h"

#include "sample_data.h"
#include "time_tokens.h"

namespace vantrel::sample {

namespace {

// Parses one embedded document and expands its time tokens in place, so later copies already hold
// final times. `error` is written only on failure and is prefixed with the document's name.
std::optional<JsonValue> load_file(const char* name, std::int64_t now, std::string& error) {
  ParsedJson parsed = parse_json(sample_data_file(name));
  if (!parsed.value) {
    error = std::string("data/") + name + ": " + parsed.error;
    return std::nullopt;
  }
  expand_time_tokens(*parsed.value, now);
  return std::move(parsed.value);
}

// An absent string becomes JSON null, so the session objects built here have the same keys
// whatever the presence file held.
JsonValue optional_string(const std::optional<std::string>& s) {
  return s ? JsonValue::make_string(*s) : JsonValue();
}

JsonValue session_json(const PresenceSession& s) {
  JsonValue v = JsonValue::make_object();
  v.set("instance", optional_string(s.instance));
  v.set("session_id", JsonValue::make_string(s.session_id));
  v.set("title", optional_string(s.title));
  v.set("host", optional_string(s.host));
  v.set("project", optional_string(s.project));
  v.set("started_at", optional_string(s.started_at));
  v.set("age_s", JsonValue::make_int(s.age_s));
  return v;
}

JsonValue source_json(const std::string& name, const char* kind, bool reachable, std::size_t agents) {
  JsonValue v = JsonValue::make_object();
  v.set("name", JsonValue::make_string(name));
  v.set("kind", JsonValue::make_string(kind));
  v.set("reachable", JsonValue::make_bool(reachable));
  v.set("agent_count", JsonValue::make_int(static_cast<std::int64_t>(agents)));
  return v;
}

// The elements of an array member; none when it is absent or not an array.
const std::vector<JsonValue>& items_of(const JsonValue& object, const char* key) {
  // The function returns a reference, so the empty fallback has to outlive the call; a local
  // vector would dangle.
  static const std::vector<JsonValue> none;
  const JsonValue* v = object.find(key);
  return v != nullptr && v->kind() == JsonValue::Kind::array ? v->items() : none;
}

// This machine's agents, with the live sessions its presence registry holds.
std::vector<JsonValue> local_agents(const SampleData& data, const std::string& machine,
                                    const std::vector<PresenceSession>& sessions) {
  // The loop runs over the data set's agents, so a session whose agent id is not among them
  // appears nowhere in the report.
  std::vector<JsonValue> agents;
  for (const JsonValue& base : items_of(data.local, "agents")) {
    JsonValue agent = base;
    // An agent without an id gets "", which matches no scanned session because parse_presence_name
    // refuses an empty agent id.
    std::string id = agent.string_member("id").value_or("");
    JsonValue live = JsonValue::make_array();
    for (const PresenceSession& s : sessions) {
      if (s.agent_id == id) live.push(session_json(s));
    }
    agent.set("source", JsonValue::make_string(machine));
    agent.set("source_kind", JsonValue::make_string("local"));
    // The tray counts running programs itself; the registry counts sessions.
    agent.set("live_process_count", JsonValue());
    // The count has to be taken before the next statement moves `live` away.
    agent.set("live_count", JsonValue::make_int(static_cast<std::int64_t>(live.items().size())));
    agent.set("live_sessions", std::move(live));
    agents.push_back(std::move(agent));
  }
  return agents;
}

}  // namespace

LoadedSampleData load_sample_data(std::int64_t now) {
  LoadedSampleData out;
  SampleData data;
  // The four documents are loaded even if an earlier one fails, so `error` names the last one that
  // failed.
  std::optional<JsonValue> local = load_file("local.json", now, out.error);
  std::optional<JsonValue> peers = load_file("peers.json", now, out.error);
  std::optional<JsonValue> roster = load_file("roster.json", now, out.error);
  std::optional<JsonValue> seed = load_file("presence-seed.json", now, out.error);
  if (!local || !peers || !roster || !seed) return out;
  out.data = SampleData{std::move(*local), std::move(*peers), std::move(*roster), std::move(*seed)};
  return out;
}

// Lists this machine first and then, in federated scope, the peers in data set order. The agents
// follow the same order, so a source's agents stay together.
JsonValue agents_report(const SampleData& data, ReportScope scope, const std::vector<PresenceSession>& sessions,
                        const std::filesystem::path& home) {
  std::string machine = data.local.string_member("machine").value_or("localhost");
  JsonValue report = JsonValue::make_object();
  report.set("schema", JsonValue::make_string(data.local.string_member("schema").value_or("vantrel.agents/1")));
  report.set("generated_from", JsonValue::make_string(home.string()));
  report.set("machine", JsonValue::make_string(machine));

  JsonValue agents = JsonValue::make_array();
  for (JsonValue& agent : local_agents(data, machine, sessions)) agents.push(std::move(agent));
  JsonValue sources = JsonValue::make_array();
  // `agents` holds just the local ones at this point. Taking its size after the peer loop would
  // count the peers' agents as this machine's.
  sources.push(source_json(machine, "local", true, agents.items().size()));

  if (scope == ReportScope::federated) {
    for (const JsonValue& peer : items_of(data.peers, "peers")) {
      std::string name = peer.string_member("name").value_or("peer");
      // A missing or non-boolean "reachable" counts as unreachable.
      const JsonValue* reachable_v = peer.find("reachable");
      bool reachable = reachable_v != nullptr && reachable_v->kind() == JsonValue::Kind::boolean &&
                       reachable_v->as_bool();
      std::size_t count = 0;
      // An unreachable peer still becomes a source below, but with a count of 0 and none of its
      // agents listed.
      if (reachable) {
        for (const JsonValue& base : items_of(peer, "agents")) {
          JsonValue agent = base;
          agent.set("source", JsonValue::make_string(name));
          agent.set("source_kind", JsonValue::make_string("peer"));
          // The count is derived from the sessions listed in the data, so the number and the list
          // cannot disagree; no list gives 0.
          std::size_t live = items_of(base, "live_sessions").size();
          agent.set("live_count", JsonValue::make_int(static_cast<std::int64_t>(live)));
          agents.push(std::move(agent));
          ++count;
        }
      }
      sources.push(source_json(name, "peer", reachable, count));
    }
  }
  report.set("agents", std::move(agents));
  report.set("sources", std::move(sources));
  return report;
}

JsonValue roster_report(const SampleData& data, const FederationChoices& choices) {
  JsonValue roster = data.roster;
  if (JsonValue* agents = roster.find("agents")) {
    for (JsonValue& row : agents->items()) {
      std::string id = row.string_member("id").value_or("");
      auto choice = choices.enabled.find(id);
      // A row without a stored choice keeps its default, and a stored choice for an id outside the
      // roster has no effect.
      if (choice != choices.enabled.end()) row.set("enabled", JsonValue::make_bool(choice->second));
    }
  }
  return roster;
}

bool roster_knows(const SampleData& data, const std::string& agent_id) {
  for (const JsonValue& row : items_of(data.roster, "agents")) {
    // Comparing the optional directly means a row without an id matches nothing, not even an empty
    // `agent_id`.
    if (row.string_member("id") == agent_id) return true;
  }
  return false;
}

}  // namespace vantrel::sample

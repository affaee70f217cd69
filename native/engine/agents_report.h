#pragma once
// The CLI's agents report, as read and as handed on to the view. Members are
// declared in the order they are written out; every member is always written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct LiveSession {
  std::optional<std::string> instance;
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  std::optional<std::string> host;
  std::optional<std::string> project;
  std::optional<std::string> started_at;
  std::optional<std::int64_t> age_s;
};

struct RecentThread {
  std::optional<std::string> instance;
  std::optional<std::string> title;
  std::optional<std::string> updated_at;
};

struct RecentActivity {
  std::string date;  // required
  std::vector<std::string> project_focus;
  std::vector<std::string> key_actions;
  std::string visibility;
};

struct Agent {
  std::string id;  // required
  std::optional<std::string> type;
  std::optional<std::string> instance;
  std::optional<std::string> role_narrative;
  std::optional<std::string> last_updated;
  std::optional<std::int64_t> capability_count;
  std::optional<std::int64_t> session_count;
  std::optional<std::string> freshest_session_date;
  std::vector<RecentActivity> recent_activity;
  std::optional<std::string> parse_error;
  std::optional<std::string> source;
  std::optional<std::string> source_kind;
  std::optional<std::uint64_t> live_process_count;
  std::optional<std::uint64_t> live_count;
  std::vector<LiveSession> live_sessions;
  std::vector<RecentThread> recent_threads;
};

struct Source {
  std::string name;  // required
  std::string kind;
  bool reachable = false;
  std::int64_t agent_count = 0;
};

struct AgentsReport {
  std::string schema;  // required
  std::string generated_from;
  std::optional<std::string> machine;
  std::vector<Agent> agents;
  std::vector<Source> sources;
};

}  // namespace vantrel

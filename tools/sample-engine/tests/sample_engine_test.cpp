// The sample engine as the tray sees it: every answer goes through the tray's
// own runner and decoders (query_agents, read_roster, write_roster), with a
// real presence directory and a real home on disk.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agents_query.h"
#include "roster.h"
#include "time_tokens.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the content is in the file before
// an engine process reads it.
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Looks up by id and source together, since an id alone need not be unique once peers are listed.
// The default source is the data set's name for this machine. The result points into
// `report.agents` and is good only while that report is unchanged.
const Agent* find_agent(const AgentsReport& report, std::string_view id, std::string_view source = "atlas") {
  for (const Agent& a : report.agents) {
    if (a.id == id && a.source == source) return &a;
  }
  return nullptr;
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Gives each test its own empty home and points the tray's runner at the sample engine through the
// environment. Presence files and federation choices therefore cannot leak from one test to
// another.
class SampleEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and `home` can
    // be set only after the call.
    char pattern[] = "/tmp/sample-engine-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    ::setenv("VANTREL_CLI", SAMPLE_ENGINE, 1);
    ::setenv("VANTREL_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VANTREL_CLI");
    ::unsetenv("VANTREL_HOME");
    fs::remove_all(home);
  }

  // A function that returns a value cannot use ASSERT macros, so a failure is recorded with EXPECT
  // and an empty report is returned. Callers then stop at their own check that the agent was
  // found.
  AgentsReport local_report() {
    AgentsResult r = query_agents(Scope::local);
    // The streamed message is evaluated only when the check fails, which is when `error` holds a
    // value to dereference.
    EXPECT_FALSE(r.error) << *r.error;
    return r.report.value_or(AgentsReport{});
  }
  fs::path presence() const { return home / "presence"; }

  fs::path home;
};

TEST_F(SampleEngine, LocalReportIsAcceptedAndShowsEveryKindOfAgent) {
  AgentsResult result = query_agents(Scope::local);
  ASSERT_FALSE(result.error) << *result.error;
  // Shows that the answer came from the engine named by the fixture and not from an installed CLI.
  EXPECT_EQ(result.cli_resolved_via, "VANTREL_CLI environment override");
  // The manifest error makes the layer yellow, as a real one would be.
  EXPECT_EQ(result.health, Health::yellow);
  const AgentsReport& report = *result.report;
  // The engine echoes the home it used, so this confirms that VANTREL_HOME reached the child
  // process.
  EXPECT_EQ(report.generated_from, home.string());
  ASSERT_EQ(report.sources.size(), 1u);
  EXPECT_EQ(report.sources[0].kind, "local");
  EXPECT_EQ(report.sources[0].agent_count, static_cast<std::int64_t>(report.agents.size()));

  // Collected as lists and compared whole, so an additional agent with a parse error or an
  // unexpected visibility fails the test just as a missing one does.
  std::vector<std::string> erroneous;
  std::set<std::string> visibilities;
  for (const Agent& a : report.agents) {
    if (a.parse_error) erroneous.push_back(a.id);
    for (const RecentActivity& act : a.recent_activity) visibilities.insert(act.visibility);
    EXPECT_EQ(a.source_kind, "local") << a.id;
    EXPECT_EQ(a.live_count, 0u) << a.id << ": no presence files yet";
  }
  EXPECT_EQ(erroneous, std::vector<std::string>{"hermes"});
  EXPECT_EQ(visibilities, (std::set<std::string>{"public", "private", "team"}));
  for (const char* id : {"claude-code", "codex", "copilot-vscode", "cursor", "aider"}) {
    EXPECT_NE(find_agent(report, id), nullptr) << id;
  }
  // Dates follow the day the report is made, so the sample never goes stale.
  const Agent* claude = find_agent(report, "claude-code");
  ASSERT_NE(claude, nullptr);
  // The expected day is computed in UTC, so the machine's time zone does not matter.
  EXPECT_EQ(claude->freshest_session_date, sample::utc_date(now_seconds()));
  EXPECT_FALSE(claude->recent_threads.empty());
}

TEST_F(SampleEngine, FederatedReportAddsOneReachableAndOneUnreachablePeer) {
  AgentsResult result = query_agents(Scope::federated);
  ASSERT_FALSE(result.error) << *result.error;
  const AgentsReport& report = *result.report;
  // Fatal on purpose: the loop below indexes three sources.
  ASSERT_EQ(report.sources.size(), 3u);
  struct Expected {
    const char* kind;
    bool reachable;
    std::int64_t agents;
  };
  // In report order: this machine, then the two peers. The unreachable peer must be listed with no
  // agents instead of being dropped.
  const Expected expected[] = {{"local", true, 7}, {"peer", true, 2}, {"peer", false, 0}};
  std::size_t peer_agents = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const Source& s = report.sources[i];
    EXPECT_EQ(s.kind, expected[i].kind) << s.name;
    EXPECT_EQ(s.reachable, expected[i].reachable) << s.name;
    EXPECT_EQ(s.agent_count, expected[i].agents) << s.name;
    // Recounts the agents by their source name, so the declared count is checked against what the
    // report really lists. A mislabelled agent would break the match.
    std::size_t listed = std::count_if(report.agents.begin(), report.agents.end(),
                                       [&](const Agent& a) { return a.source == s.name; });
    EXPECT_EQ(static_cast<std::int64_t>(listed), s.agent_count) << s.name;
    if (s.kind == "peer") peer_agents += listed;
  }
  EXPECT_EQ(peer_agents, 2u);
  // Checks the label from the agent's side: whatever does not come from the first source, this
  // machine, must be marked as a peer's.
  for (const Agent& a : report.agents) {
    if (a.source != report.sources[0].name) {
      EXPECT_EQ(a.source_kind, "peer") << a.id;
    }
  }
}

TEST_F(SampleEngine, PresenceFilesAreTheLiveSessionsOfTheirAgents) {
  fs::create_directories(presence());
  write_file(presence() / "codex--a1.json", R"({"title": "Port the loader", "project": "tools", "host": "atlas"})");
  write_file(presence() / "codex--b2", "");                      // no extension, no content
  write_file(presence() / "claude-code--c3.json", "{not json");  // unreadable content still counts
  // Not sessions: hidden, no "--", an agent the engine does not know, a folder.
  write_file(presence() / ".codex--d4.json.swp", "");
  // The stem "codex" has no "--", so the name does not parse, although it equals a known agent id.
  write_file(presence() / "codex.json", "");
  // This name does parse as a session. It is dropped later, when the report finds no agent called
  // "nobody".
  write_file(presence() / "nobody--e5.json", "");
  // The name has the right form, so this exercises the check for a regular file.
  fs::create_directories(presence() / "codex--f6");
  // A heartbeat two minutes old.
  const std::int64_t two_minutes_ago = now_seconds() - 120;
  // The two fields are access and modification time; the age is taken from the second.
  utimbuf times{two_minutes_ago, two_minutes_ago};
  ASSERT_EQ(::utime((presence() / "codex--b2").c_str(), &times), 0);

  AgentsReport report = local_report();
  const Agent* codex = find_agent(report, "codex");
  const Agent* claude = find_agent(report, "claude-code");
  ASSERT_TRUE(codex && claude);
  // Only a1 and b2 count: d4 is hidden and f6 is a folder.
  EXPECT_EQ(codex->live_count, 2u);
  ASSERT_EQ(codex->live_sessions.size(), 2u);
  // Sessions come in file name order, and "codex--a1.json" sorts before "codex--b2", so the
  // indexes are predictable.
  EXPECT_EQ(codex->live_sessions[0].session_id, "a1");
  EXPECT_EQ(codex->live_sessions[0].title, "Port the loader");
  EXPECT_EQ(codex->live_sessions[0].project, "tools");
  EXPECT_EQ(codex->live_sessions[1].session_id, "b2");
  EXPECT_FALSE(codex->live_sessions[1].title);
  // The file is empty, so this start time can come only from the file's own times.
  EXPECT_TRUE(codex->live_sessions[1].started_at);
  // The age is at least 120 because the heartbeat was set from a clock read before the engine ran.
  // The upper limit leaves a minute for a slow run.
  EXPECT_GE(codex->live_sessions[1].age_s.value_or(0), 120);
  EXPECT_LT(codex->live_sessions[1].age_s.value_or(0), 180);
  EXPECT_EQ(claude->live_count, 1u);
  std::uint64_t total = 0;
  for (const Agent& a : report.agents) total += a.live_count.value_or(0);
  // Two for codex and one for claude-code. The sum over the whole report shows that the "nobody"
  // session was not credited to another agent.
  EXPECT_EQ(total, 3u);

  // A session that ends disappears from the next report.
  fs::remove(presence() / "codex--a1.json");
  // The old pointer refers into the report that the next line replaces, so it is cleared and
  // looked up again.
  codex = nullptr;
  report = local_report();
  codex = find_agent(report, "codex");
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(codex->live_count, 1u);
}

TEST_F(SampleEngine, SeedGivesAFreshHomeLiveSessionsAndKeepsTheUsersOwn) {
  fs::create_directories(presence());
  // The name has to equal one that seeding would write; otherwise the case of an existing file is
  // not exercised.
  write_file(presence() / "claude-code--s-7f3a.json", R"({"title": "mine"})");
  CliOutput seeded = run_cli({"seed"});
  // A successful seed prints nothing, so this checks that there is an output at all, not that it
  // holds text.
  ASSERT_TRUE(seeded.output) << seeded.error;

  AgentsReport report = local_report();
  const Agent* claude = find_agent(report, "claude-code");
  const Agent* codex = find_agent(report, "codex");
  ASSERT_TRUE(claude && codex);
  EXPECT_EQ(claude->live_count, 2u);
  EXPECT_EQ(codex->live_count, 1u);
  ASSERT_FALSE(claude->live_sessions.empty());
  // The title shows that the existing file was not overwritten. It is at index 0 because sessions
  // are ordered by file name.
  EXPECT_EQ(claude->live_sessions[0].title, "mine");
  // Live sessions make the layer live; the manifest error still keeps it yellow.
  EXPECT_EQ(query_agents(Scope::local).health, Health::yellow);
}

TEST_F(SampleEngine, FederationChoicesPersistAndUnknownIdsAreRefused) {
  // A failed read and a missing id both give nullopt, which equals neither true nor false. The
  // comparisons below therefore fail in those cases instead of mistaking them for a disabled
  // agent.
  auto enabled_of = [](const RosterResult& r, std::string_view id) -> std::optional<bool> {
    if (!r.report) return std::nullopt;
    for (const RosterAgent& a : r.report->agents) {
      if (a.id == id) return a.enabled;
    }
    return std::nullopt;
  };
  RosterResult before = read_roster();
  ASSERT_FALSE(before.error) << *before.error;
  // These defaults matter: codex starts enabled and cursor disabled, so each write below changes a
  // value and cannot pass by doing nothing.
  EXPECT_EQ(enabled_of(before, "codex"), true);
  EXPECT_EQ(enabled_of(before, "cursor"), false);

  int refreshes = 0;
  auto refresh = [&] { ++refreshes; };
  // The callback counts refreshes: one for each of the two accepted writes, and none for the
  // refused one at the end.
  RosterResult after = write_roster("codex", false, refresh);
  ASSERT_FALSE(after.error) << *after.error;
  EXPECT_EQ(enabled_of(after, "codex"), false);
  after = write_roster("cursor", true, refresh);
  EXPECT_EQ(enabled_of(after, "cursor"), true);
  EXPECT_EQ(refreshes, 2);
  // Each read is a new run of the engine: the choices live in its home.
  RosterResult reread = read_roster();
  EXPECT_EQ(enabled_of(reread, "codex"), false);
  EXPECT_EQ(enabled_of(reread, "cursor"), true);

  // The engine checks the roster before it saves, so an unknown id is refused without touching the
  // stored choices. Its message on stderr has to reach the tray's result.
  RosterResult unknown = write_roster("nobody", true, refresh);
  ASSERT_TRUE(unknown.error);
  EXPECT_NE(unknown.error->find("no agent with the id \"nobody\""), std::string::npos) << *unknown.error;
  EXPECT_EQ(refreshes, 2);
}

TEST_F(SampleEngine, ConcurrentChoicesAreAllKept) {
  // The tray runs roster writes side by side; none may overwrite another.
  // Every agent is flipped away from its default.
  const std::vector<std::pair<std::string, bool>> choices = {
      {"claude-code", false}, {"codex", false},  {"codex-automations", true}, {"copilot-vscode", false},
      {"aider", false},       {"cascade", true}, {"hermes", true},            {"cursor", true}};
  // Sized before the threads start, so each writes to its own element without a lock and the
  // vector never reallocates under them.
  std::vector<CliOutput> outcomes(choices.size());
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The captured references stay valid because the threads are joined in this function.
    writers.emplace_back([&, i] {
      outcomes[i] = run_cli({"agents", choices[i].second ? "enable" : "disable", choices[i].first});
    });
  }
  // All writers must finish before their outcomes and the resulting roster are read.
  for (std::thread& t : writers) t.join();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    EXPECT_TRUE(outcomes[i].output) << choices[i].first << ": " << outcomes[i].error;
  }

  RosterResult roster = read_roster();
  ASSERT_TRUE(roster.report) << roster.error.value_or("");
  for (const auto& [id, enabled] : choices) {
    auto row = std::find_if(roster.report->agents.begin(), roster.report->agents.end(),
                            [&](const RosterAgent& a) { return a.id == id; });
    // Stops before the iterator is dereferenced if the agent is missing.
    ASSERT_NE(row, roster.report->agents.end()) << id;
    // As each choice differs from the default, a lost write shows up here as the default value.
    EXPECT_EQ(row->enabled, enabled) << id;
  }
}

TEST_F(SampleEngine, DamagedChoicesFileIsAFailureNotASilentReset) {
  fs::create_directories(home / "sample-engine");
  // This is well-formed JSON with a string where a boolean belongs, so the test covers a wrong
  // shape, not a syntax error.
  write_file(home / "sample-engine" / "federation.json", R"({"enabled": {"codex": "yes"}})");
  RosterResult read = read_roster();
  ASSERT_TRUE(read.error);
  EXPECT_NE(read.error->find("damaged"), std::string::npos) << *read.error;
  // "codex" is in the roster, so the refusal comes from the choices file and not from the id
  // check. A write that went ahead could replace contents the user may want to recover.
  RosterResult write = write_roster("codex", true, [] {});
  ASSERT_TRUE(write.error);
  EXPECT_NE(write.error->find("damaged"), std::string::npos) << *write.error;
}

TEST_F(SampleEngine, MisusedCommandsFailWithAMessage) {
  // Each entry must end in the engine's usage error. They cover no command, a missing --json, an
  // unknown flag, too few or too many ids and an unknown command.
  const std::vector<std::vector<std::string>> misuses = {
      {},
      {"agents"},
      {"agents", "--yaml"},
      {"agents", "--federated"},
      {"agents", "list"},
      {"agents", "enable"},
      {"agents", "disable", "codex", "cursor"},
      {"status"},
  };
  for (const auto& args : misuses) {
    CliOutput out = run_cli(args);
    // Joins the arguments for the failure message, so a failing entry can be told apart; it is
    // empty for the first one.
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_FALSE(out.output) << shown;
    // The usage text is what separates misuse from other failures, whose messages come without it.
    EXPECT_NE(out.error.find("usage: vantrel-sample-engine"), std::string::npos) << shown << out.error;
  }
}

}  // namespace
}  // namespace vantrel

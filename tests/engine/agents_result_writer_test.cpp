// The written form of a result: every member, in order, in both layouts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agents_report_reader.h"
#include "agents_result.h"

namespace vantrel {
namespace {

// One agent with nothing but its id, one fully filled, one source.
AgentsResult small_result() {
  AgentsReport report;
  report.schema = "vantrel.agents/1";
  report.machine = "box";
  Agent bare;
  bare.id = "codex";
  Agent full;
  full.id = "claude-code";
  full.type = "cli";
  full.capability_count = -1;
  full.live_process_count = 18446744073709551615u;
  full.recent_activity.push_back(RecentActivity{"2026-12-14", {"p"}, {}, "private"});
  full.live_sessions.push_back(LiveSession{{}, "s\"1", {}, {}, {}, {}, 42});
  full.recent_threads.push_back(RecentThread{"i", {}, "2026-12-15"});
  report.agents = {bare, full};
  report.sources.push_back(Source{"box", "local", true, 2});

  AgentsResult result;
  result.health = Health::yellow;
  result.report = report;
  result.command = "/opt/vantrel agents --json";
  result.cli_path = "/opt/vantrel";
  result.cli_resolved_via = "PATH lookup";
  return result;
}

TEST(AgentsResultWriter, CompactFormHasEveryMemberInOrder) {
  const JsonText text = write_agents_result(small_result(), JsonLayout::compact);
  ASSERT_TRUE(text.text) << text.error;
  EXPECT_EQ(*text.text,
            R"({"health":"yellow","report":{"schema":"vantrel.agents/1","generated_from":"","machine":"box","agents":[)"
            R"({"id":"codex","type":null,"instance":null,"role_narrative":null,"last_updated":null,)"
            R"("capability_count":null,"session_count":null,"freshest_session_date":null,"recent_activity":[],)"
            R"("parse_error":null,"source":null,"source_kind":null,"live_process_count":null,"live_count":null,)"
            R"("live_sessions":[],"recent_threads":[]},)"
            R"({"id":"claude-code","type":"cli","instance":null,"role_narrative":null,"last_updated":null,)"
            R"("capability_count":-1,"session_count":null,"freshest_session_date":null,"recent_activity":[)"
            R"({"date":"2026-12-14","project_focus":["p"],"key_actions":[],"visibility":"private"}],)"
            R"("parse_error":null,"source":null,"source_kind":null,"live_process_count":18446744073709551615,)"
            R"("live_count":null,"live_sessions":[{"instance":null,"session_id":"s\"1","title":null,"host":null,)"
            R"("project":null,"started_at":null,"age_s":42}],"recent_threads":[)"
            R"({"instance":"i","title":null,"updated_at":"2026-12-15"}]}],)"
            R"("sources":[{"name":"box","kind":"local","reachable":true,"agent_count":2}]},)"
            R"("error":null,"command":"/opt/vantrel agents --json","cli_path":"/opt/vantrel",)"
            R"("cli_resolved_via":"PATH lookup"})");
}

TEST(AgentsResultWriter, IndentedFormUsesTwoSpacesAndBracesOnTheirOwnLines) {
  AgentsResult result = small_result();
  result.report->agents.clear();
  result.report->sources.resize(0);
  result.report->machine.reset();
  const JsonText text = write_agents_result(result, JsonLayout::indented);
  ASSERT_TRUE(text.text) << text.error;
  EXPECT_EQ(*text.text, R"({
  "health": "yellow",
  "report": {
    "schema": "vantrel.agents/1",
    "generated_from": "",
    "machine": null,
    "agents": [],
    "sources": []
  },
  "error": null,
  "command": "/opt/vantrel agents --json",
  "cli_path": "/opt/vantrel",
  "cli_resolved_via": "PATH lookup"
})");
}

TEST(AgentsResultWriter, FailureCarriesTheMessageAndEmptyRunFields) {
  const AgentsResult failed = failed_result("Vantrel local read task failed: cancelled\n\"quoted\"");
  EXPECT_EQ(failed.health, Health::red);
  EXPECT_EQ(agent_count(failed), 0u);
  const JsonText text = write_agents_result(failed, JsonLayout::compact);
  ASSERT_TRUE(text.text) << text.error;
  EXPECT_EQ(*text.text,
            R"({"health":"red","report":null,"error":"Vantrel local read task failed: cancelled\n\"quoted\"",)"
            R"("command":"","cli_path":"","cli_resolved_via":""})");
}

// Text the view could not decode is refused rather than passed on.
TEST(AgentsResultWriter, RefusesTextThatIsNotUtf8) {
  for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80" /* surrogate */, "\xC0\xAF" /* overlong */}) {
    AgentsResult result = small_result();
    result.report->agents[1].live_sessions[0].title = bad;
    for (JsonLayout layout : {JsonLayout::compact, JsonLayout::indented}) {
      const JsonText text = write_agents_result(result, layout);
      EXPECT_FALSE(text.text);
      EXPECT_EQ(text.error, "a text value is not valid UTF-8");
    }
  }
}

// Reading a sample and writing it back, then doing the same again, gives the
// same text: nothing is lost or invented between reader and writer.
TEST(AgentsResultWriter, ReadWriteRoundTripIsStable) {
  std::ifstream file(std::string(TEST_FIXTURES) + "/federated-with-peers.json", std::ios::binary);
  std::ostringstream sample;
  sample << file.rdbuf();
  const ReportParse first = parse_agents_report(sample.str());
  ASSERT_TRUE(first.report) << first.error;
  AgentsResult result;
  result.health = Health::green;
  result.report = first.report;
  const JsonText once = write_agents_result(result, JsonLayout::compact);
  ASSERT_TRUE(once.text);

  // The report is the second member; cut it out of the result's text.
  const std::string& t = *once.text;
  const std::size_t begin = t.find("\"report\":") + 9;
  const std::size_t end = t.rfind(",\"error\":");
  const ReportParse second = parse_agents_report(t.substr(begin, end - begin));
  ASSERT_TRUE(second.report) << second.error;
  result.report = second.report;
  EXPECT_EQ(write_agents_result(result, JsonLayout::compact).text, once.text);
  EXPECT_EQ(agent_count(result), first.report->agents.size());
}

}  // namespace
}  // namespace vantrel

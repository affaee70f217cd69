// The agents report reader: which documents it takes and how it names the
// problem in those it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "agents_report_reader.h"

namespace vantrel {
namespace {

struct ReaderCase {
  const char* name;
  std::string document;
  std::string error;  // empty: accepted
};

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const ReaderCase reader_cases[] = {
    // Accepted.
    {"minimal", R"({"schema":"s"})", ""},
    {"white_space_around", " \r\n\t{\"schema\":\"s\"}\n\n ", ""},
    {"unknown_members_at_every_level",
     R"({"schema":"s","extra":{"a":[1,{"b":null}],"c":1.5e300},"agents":[{"id":"a","x":[[]],)"
     R"("live_sessions":[{"zz":true}],"recent_activity":[{"date":"d","more":{}}]}],"sources":[{"name":"n","y":-1}]})",
     ""},
    {"unknown_key_twice", R"({"schema":"s","x":1,"x":2})", ""},
    {"null_where_allowed",
     R"({"schema":"s","machine":null,"agents":[{"id":"a","type":null,"capability_count":null,)"
     R"("live_count":null,"live_process_count":null,"parse_error":null,"live_sessions":[{"age_s":null}]}]})",
     ""},
    {"integer_extremes",
     R"({"schema":"s","agents":[{"id":"a","capability_count":-9223372036854775808,)"
     R"("session_count":9223372036854775807,"live_count":18446744073709551615,"live_process_count":-0}]})",
     ""},
    {"deep_unknown_member", R"({"schema":"s","x":)" + nested_arrays(126) + "}", ""},
    // Numbers no double can hold are fine where nobody reads them.
    {"huge_numbers_in_unknown_members",
     R"({"schema":"s","x":1e400,"y":[-1E+999,)" + std::string(400, '9') + R"(],"agents":[{"id":"a","z":{"w":0.5e9999}}]})",
     ""},
    {"number_text_inside_strings", R"({"schema":"1e400 \" 1e999","machine":"-)" + std::string(400, '9') + "\"}", ""},

    // Refused documents, each for its own reason.
    {"empty", "", "The document is empty at line 1, column 1"},
    {"only_white_space", "  \n ", "The document is empty at line 2, column 2"},
    {"byte_order_mark", "\xEF\xBB\xBF{\"schema\":\"s\"}", "byte-order mark before the document at line 1, column 1"},
    {"top_level_array", R"([{"schema":"s"}])", "expected an object, found an array at line 1, column 1"},
    {"top_level_string", R"("schema")", "expected an object, found a string at line 1, column 1"},
    {"missing_schema", R"({"machine":"m"})", R"(missing member "schema" in the object at line 1, column 1)"},
    {"agent_without_id", "{\"schema\":\"s\",\n \"agents\":[{\"id\":\"a\"},\n  {\"type\":\"t\"}]}",
     R"(missing member "id" in the object at line 3, column 3)"},
    {"activity_without_date", R"({"schema":"s","agents":[{"id":"a","recent_activity":[{}]}]})",
     R"(missing member "date" in the object at line 1, column 54)"},
    {"source_without_name", R"({"schema":"s","sources":[{"kind":"local"}]})",
     R"(missing member "name" in the object at line 1, column 26)"},
    {"null_schema", R"({"schema":null})", R"("schema" must be a string, found null at line 1, column 11)"},
    {"null_list", R"({"schema":"s","agents":null})", R"("agents" must be an array of objects, found null at line 1, column 24)"},
    {"null_boolean", R"({"schema":"s","sources":[{"name":"n","reachable":null}]})",
     R"("reachable" must be true or false, found null at line 1, column 50)"},
    {"null_signed_count", R"({"schema":"s","sources":[{"name":"n","agent_count":null}]})",
     R"("agent_count" must be an integer, found null at line 1, column 52)"},
    {"fractional_count", R"({"schema":"s","agents":[{"id":"a","capability_count":3.5}]})",
     R"("capability_count" must be an integer or null, found 3.5 at line 1, column 54)"},
    {"integral_fraction", R"({"schema":"s","agents":[{"id":"a","session_count":3.0}]})",
     R"("session_count" must be an integer or null, found 3.0 at line 1, column 51)"},
    {"exponent", R"({"schema":"s","agents":[{"id":"a","capability_count":1e2}]})",
     R"("capability_count" must be an integer or null, found 1e2 at line 1, column 54)"},
    {"huge_exponent_in_known_member", R"({"schema":"s","agents":[{"id":"a","capability_count":1e400}]})",
     R"("capability_count" must be an integer or null, found 1e400 at line 1, column 54)"},
    {"huge_integer_in_known_member",
     R"({"schema":"s","agents":[{"id":"a","session_count":)" + std::string(400, '9') + "}]}",
     R"("session_count" must be an integer or null, found )" + std::string(40, '9') + "... at line 1, column 51"},
    {"malformed_huge_number", R"({"schema":"s","x":1e400.5})", "Missing a comma or '}' after an object member at line 1, column 24"},
    {"negative_unsigned", R"({"schema":"s","agents":[{"id":"a","live_count":-1}]})",
     R"("live_count" must be a non-negative integer or null, found -1 at line 1, column 48)"},
    {"unsigned_overflow", R"({"schema":"s","agents":[{"id":"a","live_process_count":18446744073709551616}]})",
     R"("live_process_count" must be a non-negative integer or null, found 18446744073709551616 at line 1, column 56)"},
    {"signed_overflow", R"({"schema":"s","agents":[{"id":"a","capability_count":9223372036854775808}]})",
     R"("capability_count" must be an integer or null, found 9223372036854775808 at line 1, column 54)"},
    {"number_as_string", R"({"schema":"s","agents":[{"id":"a","live_count":"2"}]})",
     R"("live_count" must be a non-negative integer or null, found a string at line 1, column 48)"},
    {"boolean_as_string", R"({"schema":"s","sources":[{"name":"n","reachable":"yes"}]})",
     R"("reachable" must be true or false, found a string at line 1, column 50)"},
    {"string_as_number", R"({"schema":1})", R"("schema" must be a string, found 1 at line 1, column 11)"},
    {"list_as_object", R"({"schema":"s","agents":{}})", R"("agents" must be an array of objects, found an object at line 1, column 24)"},
    {"list_element_not_object", R"({"schema":"s","agents":[{"id":"a"},"b"]})",
     R"("agents" must be an array of objects, found a string at line 1, column 36)"},
    {"string_list_element", R"({"schema":"s","agents":[{"id":"a","recent_activity":[{"date":"d","key_actions":["x",2]}]}]})",
     R"("key_actions" must be an array of strings, found 2 at line 1, column 85)"},
    {"repeated_key", R"({"schema":"a","schema":"b"})", R"(duplicate member "schema" at line 1, column 15)"},
    {"repeated_key_in_agent", R"({"schema":"s","agents":[{"id":"a","type":"x","type":null}]})",
     R"(duplicate member "type" at line 1, column 46)"},
    {"repeated_key_with_escape", R"({"schema":"s","agents":[{"id":"a\"","i\u0064":"b"}]})",
     R"(duplicate member "id" at line 1, column 37)"},
    {"trailing_text", "{\"schema\":\"s\"}\nprogress: done",
     "The document root must not be followed by other values at line 2, column 1"},
    {"second_document", R"({"schema":"s"} {"schema":"t"})",
     "The document root must not be followed by other values at line 1, column 16"},
    {"nul_after_document", std::string("{\"schema\":\"s\"}\0x", 16), "NUL byte in the document at line 1, column 15"},
    {"truncated", R"({"schema":"s","agents":[{"id":)", "Invalid value at line 1, column 31"},
    {"malformed_unknown_member", R"({"schema":"s","x":[1,]})", "Invalid value at line 1, column 22"},
    {"invalid_utf8_in_unknown_member", "{\"schema\":\"s\",\"x\":\"\xC3\x28\"}",
     "Invalid encoding in string at line 1, column 20"},
    {"lone_surrogate", R"({"schema":"\udc00"})", R"(lone surrogate in \u escape at line 1, column 11)"},
    {"too_deep", R"({"schema":"s","x":)" + nested_arrays(200) + "}", "nesting deeper than 128 levels at line 1, column 146"},
    // Columns count characters, not bytes.
    {"column_counts_characters", "{\"schema\":\"\xC3\xA9\xC3\xA9\", \"machine\": 7}",
     R"("machine" must be a string or null, found 7 at line 1, column 28)"},
};

class ReaderTable : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, AcceptsOrNamesTheProblem) {
  const ReaderCase& c = GetParam();
  const ReportParse parsed = parse_agents_report(c.document);
  if (c.error.empty()) {
    EXPECT_TRUE(parsed.report.has_value()) << parsed.error;
    EXPECT_EQ(parsed.error, "");
  } else {
    EXPECT_FALSE(parsed.report.has_value());
    EXPECT_EQ(parsed.error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, ReaderTable, testing::ValuesIn(reader_cases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(ReportReader, FillsDefaultsAndKeepsWhatTheCliSent) {
  const ReportParse parsed = parse_agents_report(R"({
    "schema": "vantrel.agents/1",
    "ignored": {"id": "not an agent"},
    "agents": [
      {"id": "claude-code", "capability_count": -3, "live_count": 2, "type": null,
       "freshest_session_date": "2026-12-14", "parse_error": "",
       "recent_activity": [{"date": "2026-12-14", "key_actions": ["a", "b"]}],
       "live_sessions": [{"title": "t\u00e9\n", "age_s": 42}],
       "recent_threads": [{}]},
      {"id": "codex"}
    ],
    "sources": [{"name": "here", "reachable": true, "agent_count": 2}]
  })");
  ASSERT_TRUE(parsed.report) << parsed.error;
  const AgentsReport& r = *parsed.report;
  EXPECT_EQ(r.schema, "vantrel.agents/1");
  EXPECT_EQ(r.generated_from, "");
  EXPECT_FALSE(r.machine);
  ASSERT_EQ(r.agents.size(), 2u);

  const Agent& a = r.agents[0];
  EXPECT_EQ(a.id, "claude-code");
  EXPECT_EQ(a.capability_count, -3);
  EXPECT_EQ(a.live_count, 2u);
  EXPECT_FALSE(a.type);
  EXPECT_FALSE(a.session_count);
  EXPECT_EQ(a.parse_error, "");  // present though empty: the agent is erroneous
  ASSERT_EQ(a.recent_activity.size(), 1u);
  EXPECT_EQ(a.recent_activity[0].key_actions, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(a.recent_activity[0].project_focus.empty());
  EXPECT_EQ(a.recent_activity[0].visibility, "");
  ASSERT_EQ(a.live_sessions.size(), 1u);
  EXPECT_EQ(a.live_sessions[0].title, "t\xC3\xA9\n");
  EXPECT_EQ(a.live_sessions[0].age_s, 42);
  ASSERT_EQ(a.recent_threads.size(), 1u);
  EXPECT_FALSE(a.recent_threads[0].title);

  const Agent& b = r.agents[1];
  EXPECT_EQ(b.id, "codex");
  EXPECT_FALSE(b.live_count);
  EXPECT_FALSE(b.parse_error);
  EXPECT_TRUE(b.live_sessions.empty());

  ASSERT_EQ(r.sources.size(), 1u);
  EXPECT_EQ(r.sources[0].name, "here");
  EXPECT_EQ(r.sources[0].kind, "");
  EXPECT_TRUE(r.sources[0].reachable);
  EXPECT_EQ(r.sources[0].agent_count, 2);
}

TEST(ReportReader, ReadsEverySampleReport) {
  for (const char* name : {"green-three-agents.json", "federated-with-peers.json", "grey-empty.json",
                           "red-all-errors.json", "yellow-one-error.json"}) {
    SCOPED_TRACE(name);
    std::ifstream file(std::string(TEST_FIXTURES) + "/" + name, std::ios::binary);
    ASSERT_TRUE(file) << "missing sample";
    std::ostringstream text;
    text << file.rdbuf();
    const ReportParse parsed = parse_agents_report(text.str());
    EXPECT_TRUE(parsed.report) << parsed.error;
  }
}

}  // namespace
}  // namespace vantrel

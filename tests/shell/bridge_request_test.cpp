// The native check of the page's command calls: nothing that the bridge
// script would refuse may reach a command, whatever the page sends.
#include <gtest/gtest.h>

#include <string>

#include "bridge_request.h"

namespace vantrel::shell {
namespace {

// The four commands that need no arguments are read with args absent, null, an object, an array or
// a string, placed before or after the command. An agentId of 5 passes for get_roster, though
// set_agent_enabled would refuse it; that fifth command has the next test.
TEST(BridgeRequest, AcceptsTheFiveCommandsAndIgnoresExtraArguments) {
  struct Case {
    const char* message;
    BridgeCommand command;
  };
  const Case cases[] = {
      {R"({"command":"get_agents","args":null})", BridgeCommand::get_agents},
      {R"({"command":"get_agents_federated"})", BridgeCommand::get_agents_federated},
      {R"({"command":"get_roster","args":{"agentId":5,"x":[1,{"y":2}]}})",
       BridgeCommand::get_roster},
      {R"({"args":"anything","command":"show_main_window"})", BridgeCommand::show_main_window},
      {R"({"command":"get_agents","args":[1,2,3]})", BridgeCommand::get_agents},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ParsedBridgeRequest parsed = parse_bridge_request(c.message);
    // Ends the whole test at the first refusal, because the next line dereferences the optional
    // request.
    ASSERT_TRUE(parsed.request) << parsed.error;
    EXPECT_EQ(parsed.request->command, c.command);
  }
}

TEST(BridgeRequest, TakesTheRosterChangeArguments) {
  // The agentId nested in extra must not be taken for the argument: the result has to be
  // claude-code, not x. With enabled written first, the case also shows that key order is free.
  ParsedBridgeRequest parsed = parse_bridge_request(
      R"({"command":"set_agent_enabled","args":{"enabled":false,"extra":{"agentId":"x"},"agentId":"claude-code"}})");
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->command, BridgeCommand::set_agent_enabled);
  EXPECT_EQ(parsed.request->agent_id, "claude-code");
  EXPECT_FALSE(parsed.request->enabled);

  parsed = parse_bridge_request(
      R"({"command":"set_agent_enabled","args":{"agentId":"Not Valid/..","enabled":true}})");
  ASSERT_TRUE(parsed.request) << parsed.error;  // the id rule is the roster write's to apply
  EXPECT_EQ(parsed.request->agent_id, "Not Valid/..");
  EXPECT_TRUE(parsed.request->enabled);
}

// Error texts are compared in full, so rewording one breaks its cases. The table also fixes the
// order of the checks: with both arguments missing, agentId is the one reported, and args that are
// absent or an array count as lacking it. A null agentId is present but of the wrong type. A
// repeated key makes the message malformed, in args as well as at the top.
TEST(BridgeRequest, RefusesUnknownCommandsBadArgumentsAndMalformedMessages) {
  struct Case {
    const char* message;
    const char* error;
  };
  const Case cases[] = {
      {R"({"command":"get_agent"})", "unknown command: get_agent"},
      {R"({"command":"GET_AGENTS"})", "unknown command: GET_AGENTS"},
      {R"({"command":"run_cli","args":{}})", "unknown command: run_cli"},
      {R"({"command":"set_agent_enabled"})", "set_agent_enabled: missing argument agentId"},
      {R"({"command":"set_agent_enabled","args":[]})",
       "set_agent_enabled: missing argument agentId"},
      {R"({"command":"set_agent_enabled","args":{"enabled":true}})",
       "set_agent_enabled: missing argument agentId"},
      {R"({"command":"set_agent_enabled","args":{"agentId":7,"enabled":true}})",
       "set_agent_enabled: argument agentId must be a string"},
      {R"({"command":"set_agent_enabled","args":{"agentId":null,"enabled":true}})",
       "set_agent_enabled: argument agentId must be a string"},
      {R"({"command":"set_agent_enabled","args":{"agentId":["codex"],"enabled":true}})",
       "set_agent_enabled: argument agentId must be a string"},
      {R"({"command":"set_agent_enabled","args":{"agentId":"codex"}})",
       "set_agent_enabled: missing argument enabled"},
      {R"({"command":"set_agent_enabled","args":{"agentId":"codex","enabled":"false"}})",
       "set_agent_enabled: argument enabled must be a boolean"},
      {R"({"command":"set_agent_enabled","args":{"agentId":"codex","enabled":0}})",
       "set_agent_enabled: argument enabled must be a boolean"},
      {R"({"command":"set_agent_enabled","args":{"agentId":"a","agentId":"b","enabled":true}})",
       "malformed bridge request"},
      {R"({"command":"get_agents","command":"get_roster"})", "malformed bridge request"},
      {R"({"command":1})", "malformed bridge request"},
      {R"({"args":{}})", "malformed bridge request"},
      {R"(["get_agents"])", "malformed bridge request"},
      {R"("get_agents")", "malformed bridge request"},
      {R"({"command":"get_agents"} x)", "malformed bridge request"},
      {R"({"command":"get_agents")", "malformed bridge request"},
      {"", "malformed bridge request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ParsedBridgeRequest parsed = parse_bridge_request(c.message);
    EXPECT_FALSE(parsed.request);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Whatever the page sends, the parse neither recurses per level nor takes in
// more than a request could ever need; a sanitizer build ran out of stack at
// 20,000 levels when it did.
TEST(BridgeRequest, RefusesDeepNestingOversizedAndNulMessagesLikeAnyMalformedOne) {
  // Opens and closes the same number of brackets, so a refusal cannot come from unbalanced text. A
  // depth of 2 gives [[]] as args.
  auto nested = [](std::size_t depth, char open, char close) {
    return R"({"command":"get_agents","args":)" + std::string(depth, open) +
           std::string(depth, close) + "}";
  };
  // Puts each object inside the a member of the one around it, with 1 innermost: a depth of 2
  // gives {"a":{"a":1}} as args. The last brace closes the message itself.
  auto deep_objects = [](std::size_t depth) {
    std::string text = R"({"command":"get_agents","args":)";
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1" + std::string(depth, '}') + "}";
    return text;
  };
  // The text around the padding takes 33 bytes, 31 before the x characters and 2 after, so the
  // whole comes to exactly the limit. A different key or command needs a different number, which
  // the assertion below catches.
  const std::string padded_at_limit =
      R"({"command":"get_agents","pad":")" +
      std::string(max_bridge_request_bytes - 33, 'x') + R"("})";
  ASSERT_EQ(padded_at_limit.size(), max_bridge_request_bytes);

  struct Case {
    std::string name;
    std::string message;
    bool accepted;
  };
  // The space that takes a message one byte over the limit is whitespace JSON allows after a
  // value, so only the size can get it refused.
  const Case cases[] = {
      // With the message's own object: 128 levels are read, 129 are not.
      {"127 arrays as args", nested(127, '[', ']'), true},
      {"128 arrays as args", nested(128, '[', ']'), false},
      {"100,000 arrays", nested(100000, '[', ']'), false},
      {"100,000 objects", deep_objects(100000), false},
      {"100,000 unclosed arrays", R"({"command":"get_agents","args":)" + std::string(100000, '['),
       false},
      {"100,000 arrays as the whole message", std::string(100000, '[') + std::string(100000, ']'),
       false},
      {"exactly the size limit", padded_at_limit, true},
      {"one byte over the size limit", padded_at_limit + " ", false},
      {"NUL after the message", std::string(R"({"command":"get_agents"})") + '\0', false},
      {"NUL inside a string", std::string(R"({"command":"get_agents)") + '\0' + R"(x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedBridgeRequest parsed = parse_bridge_request(c.message);
    EXPECT_EQ(parsed.request.has_value(), c.accepted) << parsed.error;
    // Depth, size and syntax refusals share one text, so the error does not tell which rule a case
    // met.
    if (!c.accepted) {
      EXPECT_EQ(parsed.error, "malformed bridge request");
    }
  }
}

}  // namespace
}  // namespace vantrel::shell

// The bridge's conversation, as texts: every answer goes back with the id of
// the call it answers, refusals included, so the page can settle the right
// call whatever order answers arrive in.
#include "bridge_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge_request.h"

namespace vantrel::shell {
namespace {

TEST(BridgeMessage, TheCallsIdComesBackWithItsAnswerOrRefusal) {
  struct Case {
    std::string message;
    std::optional<std::uint64_t> id;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"id":7,"command":"get_agents","args":null})", 7, true},
      {R"({"command":"get_agents","id":18446744073709551615})", 18446744073709551615ull, true},
      {R"({"command":"get_agents"})", std::nullopt, true},
      {R"({"id":3,"command":"no_such_command"})", 3, false},
      {R"({"id":4,"command":"set_agent_enabled","args":{"agentId":"codex"}})", 4, false},
      // Read before the reader gave up further on: the page writes it first.
      {R"({"id":5,"command":"get_agents","args":)" + std::string(1000, '[') +
           std::string(1000, ']') + "}",
       5, false},
      // Not a whole number from 0 up: no id to answer to, and no call.
      {R"({"id":-1,"command":"get_agents"})", std::nullopt, false},
      {R"({"id":1.5,"command":"get_agents"})", std::nullopt, false},
      {R"({"id":"1","command":"get_agents"})", std::nullopt, false},
      {R"({"id":18446744073709551616,"command":"get_agents"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ParsedBridgeRequest parsed = parse_bridge_request(c.message);
    EXPECT_EQ(parsed.request.has_value(), c.accepted) << parsed.error;
    EXPECT_EQ(parsed.id, c.id);
  }
}

TEST(BridgeMessage, RepliesAndEventsAreJsonTheScriptCanRoute) {
  struct Case {
    BridgeReply reply;
    const char* text;
  };
  const Case cases[] = {
      {{12, std::string(R"({"health":"green"})"), {}}, R"({"id":12,"result":{"health":"green"}})"},
      {{1, std::string("null"), {}}, R"({"id":1,"result":null})"},
      {{2, std::nullopt, "unknown command: \"x\"\n"},
       R"({"id":2,"error":"unknown command: \"x\"\n"})"},
      {{std::nullopt, std::nullopt, "malformed bridge request"},
       R"({"id":null,"error":"malformed bridge request"})"},
      // A name the page made up that is not UTF-8 cannot be sent back as text.
      {{3, std::nullopt, "unknown command: \xff"},
       R"({"id":3,"error":"malformed bridge request"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_reply_message(c.reply), c.text);
  }
  EXPECT_EQ(bridge_event_message("agents-refreshed", R"({"health":"red","report":null})"),
            R"({"event":"agents-refreshed","payload":{"health":"red","report":null}})");
}

}  // namespace
}  // namespace vantrel::shell

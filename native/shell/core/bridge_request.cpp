#include "bridge_request.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <array>
#include <cstring>
#include <utility>

#include "json_decoder.h"

namespace vantrel::shell {
namespace {

constexpr std::array<std::pair<std::string_view, BridgeCommand>, 5> kCommands = {{
    {"get_agents", BridgeCommand::get_agents},
    {"get_agents_federated", BridgeCommand::get_agents_federated},
    {"get_roster", BridgeCommand::get_roster},
    {"set_agent_enabled", BridgeCommand::set_agent_enabled},
    {"show_main_window", BridgeCommand::show_main_window},
}};

enum class Kind { absent, string, boolean, other };

struct Field {
  Kind kind = Kind::absent;
  std::string text;
  bool flag = false;
};

// SAX handler that keeps only the command name and the two arguments that
// any command takes; everything else is walked over.
class MessageHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MessageHandler> {
 public:
  Field command;
  Field agent_id;
  Field enabled;
  bool duplicate = false;
  bool root_is_object = false;

  bool Default() { return value(Kind::other, {}, false); }
  bool Bool(bool b) { return value(Kind::boolean, {}, b); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return value(Kind::string, std::string(s, n), false);
  }
  bool StartObject() {
    if (too_deep()) return false;
    if (depth_ == 0) root_is_object = true;
    if (depth_ == 1 && key_ == "args") in_args_ = true;
    else value(Kind::other, {}, false);
    ++depth_;
    key_.clear();
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (--depth_ == 1) in_args_ = false;
    return true;
  }
  bool StartArray() {
    if (too_deep()) return false;
    value(Kind::other, {}, false);
    ++depth_;
    key_.clear();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    key_.assign(s, n);
    return true;
  }

 private:
  // Refusing here stops the reader before it opens the next level.
  bool too_deep() const { return static_cast<std::size_t>(depth_) >= vantrel::json::max_depth; }

  bool value(Kind kind, std::string text, bool flag) {
    Field* target = nullptr;
    if (depth_ == 1 && key_ == "command") target = &command;
    else if (depth_ == 2 && in_args_ && key_ == "agentId") target = &agent_id;
    else if (depth_ == 2 && in_args_ && key_ == "enabled") target = &enabled;
    if (target) {
      if (target->kind != Kind::absent) duplicate = true;
      *target = Field{kind, std::move(text), flag};
    }
    key_.clear();
    return true;
  }

  int depth_ = 0;
  bool in_args_ = false;
  std::string key_;
};

ParsedBridgeRequest refuse(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

ParsedBridgeRequest parse_bridge_request(std::string_view message) {
  // The reader would take a NUL byte for the end of the message.
  if (message.size() > max_bridge_request_bytes ||
      std::memchr(message.data(), '\0', message.size()) != nullptr) {
    return refuse("malformed bridge request");
  }
  MessageHandler handler;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(message.data(), message.size());
  // Iterative: the reader keeps its own stack on the heap, so no message can
  // exhaust the main thread's stack, whatever the handler accepts.
  constexpr unsigned flags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;
  auto ok = reader.Parse<flags>(stream, handler);
  if (!ok || !handler.root_is_object || handler.duplicate) {
    return refuse("malformed bridge request");
  }
  if (handler.command.kind != Kind::string) return refuse("malformed bridge request");

  const std::string& name = handler.command.text;
  const BridgeCommand* command = nullptr;
  for (const auto& [known, value] : kCommands) {
    if (known == name) command = &value;
  }
  if (!command) return refuse("unknown command: " + name);

  BridgeRequest request;
  request.command = *command;
  if (request.command == BridgeCommand::set_agent_enabled) {
    if (handler.agent_id.kind == Kind::absent) {
      return refuse("set_agent_enabled: missing argument agentId");
    }
    if (handler.agent_id.kind != Kind::string) {
      return refuse("set_agent_enabled: argument agentId must be a string");
    }
    if (handler.enabled.kind == Kind::absent) {
      return refuse("set_agent_enabled: missing argument enabled");
    }
    if (handler.enabled.kind != Kind::boolean) {
      return refuse("set_agent_enabled: argument enabled must be a boolean");
    }
    request.agent_id = std::move(handler.agent_id.text);
    request.enabled = handler.enabled.flag;
  }
  return {std::move(request), {}};
}

}  // namespace vantrel::shell

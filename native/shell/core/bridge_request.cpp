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

enum class Kind { absent, string, boolean, number, other };

struct Field {
  Kind kind = Kind::absent;
  std::string text;
  bool flag = false;
  std::uint64_t number = 0;
};

Field field_of(Kind kind) {
  Field field;
  field.kind = kind;
  return field;
}

// SAX handler that keeps only the command name and the two arguments that
// any command takes; everything else is walked over.
class MessageHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MessageHandler> {
 public:
  Field id;
  Field command;
  Field agent_id;
  Field enabled;
  bool duplicate = false;
  bool root_is_object = false;

  bool Default() { return value(field_of(Kind::other)); }
  bool Bool(bool b) {
    Field field = field_of(Kind::boolean);
    field.flag = b;
    return value(std::move(field));
  }
  // The reader hands a whole number from 0 up here, a negative one to Int
  // or Int64 and anything with a fraction or exponent to Double.
  bool Uint(unsigned n) { return Uint64(n); }
  bool Uint64(std::uint64_t n) {
    Field field = field_of(Kind::number);
    field.number = n;
    return value(std::move(field));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    Field field = field_of(Kind::string);
    field.text.assign(s, n);
    return value(std::move(field));
  }
  bool StartObject() {
    if (too_deep()) return false;
    if (depth_ == 0) root_is_object = true;
    if (depth_ == 1 && key_ == "args") in_args_ = true;
    else value(field_of(Kind::other));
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
    value(field_of(Kind::other));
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

  bool value(Field field) {
    Field* target = nullptr;
    if (depth_ == 1 && key_ == "id") target = &id;
    else if (depth_ == 1 && key_ == "command") target = &command;
    else if (depth_ == 2 && in_args_ && key_ == "agentId") target = &agent_id;
    else if (depth_ == 2 && in_args_ && key_ == "enabled") target = &enabled;
    if (target) {
      if (target->kind != Kind::absent) duplicate = true;
      *target = std::move(field);
    }
    key_.clear();
    return true;
  }

  int depth_ = 0;
  bool in_args_ = false;
  std::string key_;
};

ParsedBridgeRequest refuse(std::string why, std::optional<std::uint64_t> id = std::nullopt) {
  return {std::nullopt, std::move(why), id};
}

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
  // The page writes the id first: a refusal can go back to the call it
  // refuses even when the reader stopped further on.
  std::optional<std::uint64_t> id;
  if (handler.id.kind == Kind::number) id = handler.id.number;
  if (!ok || !handler.root_is_object || handler.duplicate ||
      handler.command.kind != Kind::string ||
      (handler.id.kind != Kind::absent && handler.id.kind != Kind::number)) {
    return refuse("malformed bridge request", id);
  }

  const std::string& name = handler.command.text;
  const BridgeCommand* command = nullptr;
  for (const auto& [known, value] : kCommands) {
    if (known == name) command = &value;
  }
  if (!command) return refuse("unknown command: " + name, id);

  BridgeRequest request;
  request.command = *command;
  if (request.command == BridgeCommand::set_agent_enabled) {
    if (handler.agent_id.kind == Kind::absent) {
      return refuse("set_agent_enabled: missing argument agentId", id);
    }
    if (handler.agent_id.kind != Kind::string) {
      return refuse("set_agent_enabled: argument agentId must be a string", id);
    }
    if (handler.enabled.kind == Kind::absent) {
      return refuse("set_agent_enabled: missing argument enabled", id);
    }
    if (handler.enabled.kind != Kind::boolean) {
      return refuse("set_agent_enabled: argument enabled must be a boolean", id);
    }
    request.agent_id = std::move(handler.agent_id.text);
    request.enabled = handler.enabled.flag;
  }
  return {std::move(request), {}, id};
}

}  // namespace vantrel::shell

#include "bridge_message.h"

#include "json_write.h"

namespace vantrel::shell {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// JSON text already written elsewhere, embedded as one value.
bool write_raw(Writer& w, std::string_view json) {
  return w.RawValue(json.data(), json.size(), rapidjson::kObjectType);
}

std::string text_of(const rapidjson::StringBuffer& buffer) {
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string bridge_reply_message(const BridgeReply& reply) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  write_member(w, "id", reply.id);
  if (reply.result) {
    w.Key("result");
    write_raw(w, *reply.result);
  } else if (!write_member(w, "error", reply.error)) {
    // The writer stopped inside the text: start over with a fixed one.
    return bridge_reply_message({reply.id, std::nullopt, "malformed bridge request"});
  }
  w.EndObject();
  return text_of(buffer);
}

std::string bridge_event_message(std::string_view event, std::string_view json_payload) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  if (!write_member(w, "event", event)) return {};
  w.Key("payload");
  write_raw(w, json_payload);
  w.EndObject();
  return text_of(buffer);
}

}  // namespace vantrel::shell

/*
 * Converts between JSON text and a tree of JsonValue nodes. Parsing feeds RapidJSON's events to
 * TreeBuilder, which assembles containers on a stack and gives up the root once the reader has
 * accepted the whole text; writing walks the tree recursively. An object keeps member names and
 * values in two parallel lists paired by index, so members are written in the order they were
 * first added.
 */
#include "json_value.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <utility>

namespace vantrel::sample {

JsonValue JsonValue::make_bool(bool b) {
  JsonValue v;
  v.kind_ = Kind::boolean;
  v.boolean_ = b;
  return v;
}

JsonValue JsonValue::make_int(std::int64_t i) {
  JsonValue v;
  v.kind_ = Kind::integer;
  v.integer_ = i;
  return v;
}

JsonValue JsonValue::make_number(double d) {
  JsonValue v;
  v.kind_ = Kind::number;
  v.number_ = d;
  return v;
}

JsonValue JsonValue::make_string(std::string s) {
  JsonValue v;
  v.kind_ = Kind::string;
  v.text_ = std::move(s);
  return v;
}

JsonValue JsonValue::make_array() {
  JsonValue v;
  v.kind_ = Kind::array;
  return v;
}

JsonValue JsonValue::make_object() {
  JsonValue v;
  v.kind_ = Kind::object;
  return v;
}

// Replaces in place when the key exists, so a repeated key keeps its first position and last
// value: {"a":1,"b":2,"a":3} becomes a=3, b=2. Call it on objects only, as find reports nothing
// for other kinds.
void JsonValue::set(std::string_view key, JsonValue v) {
  if (JsonValue* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  keys_.emplace_back(key);
  items_.push_back(std::move(v));
}

// The pointer refers into the object, so do not keep it across a set that adds a member.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

std::optional<std::string> JsonValue::string_member(std::string_view key) const {
  const JsonValue* v = find(key);
  if (v == nullptr || v->kind() != Kind::string) return std::nullopt;
  return v->as_string();
}

namespace {

// Builds the tree from SAX events. Containers under construction wait on a
// stack (not as pointers into their parents, which would move on growth).
class TreeBuilder {
 public:
  bool Null() { return add(JsonValue()); }
  bool Bool(bool b) { return add(JsonValue::make_bool(b)); }
  bool Int(int i) { return add(JsonValue::make_int(i)); }
  bool Uint(unsigned u) { return add(JsonValue::make_int(u)); }
  bool Int64(std::int64_t i) { return add(JsonValue::make_int(i)); }
  // The integer kind is signed, so 9223372036854775807 stays an integer while 9223372036854775808
  // becomes a double, which can lose low digits.
  bool Uint64(std::uint64_t u) {
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return add(JsonValue::make_number(static_cast<double>(u)));
    return add(JsonValue::make_int(static_cast<std::int64_t>(u)));
  }
  bool Double(double d) { return add(JsonValue::make_number(d)); }
  // Comes only when numbers are parsed as strings, a flag parse_json does not set.
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
  bool String(const char* s, rapidjson::SizeType n, bool) { return add(JsonValue::make_string(std::string(s, n))); }
  bool StartObject() { return open(JsonValue::make_object()); }
  // The name waits in the open object until its value is complete; for {"a":[1]} that is when the
  // array closes.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    open_.back().key.assign(s, n);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(JsonValue::make_array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  JsonValue take() { return std::move(root_); }

 private:
  struct Open {
    JsonValue value;
    std::string key;  // the member key waiting for its value
  };

  // Takes each finished value: it becomes the root when nothing is open, else a member or element
  // of the innermost container.
  bool add(JsonValue v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& parent = open_.back();
    if (parent.value.kind() == JsonValue::Kind::object) {
      parent.value.set(parent.key, std::move(v));
    } else {
      parent.value.push(std::move(v));
    }
    return true;
  }
  // Up to 64 containers may be open at once; the 65th start returns false, which makes the reader
  // stop with an error. This also bounds how deep write_value recurses on a parsed tree.
  bool open(JsonValue v) {
    // Data files nest a few levels; refuse anything absurd rather than recurse.
    if (open_.size() >= 64) return false;
    open_.push_back(Open{std::move(v), {}});
    return true;
  }
  // Pops the container before calling add, so that add finds the parent on top and not the
  // container itself.
  bool close() {
    JsonValue done = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<Open> open_;
  JsonValue root_;
};

template <typename Writer>
void write_value(Writer& w, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::null: w.Null(); break;
    case JsonValue::Kind::boolean: w.Bool(v.as_bool()); break;
    case JsonValue::Kind::integer: w.Int64(v.as_int()); break;
    case JsonValue::Kind::number: w.Double(v.as_number()); break;
    case JsonValue::Kind::string:
      // Passing the length keeps a NUL character inside the text from cutting it short.
      w.String(v.as_string().data(), static_cast<rapidjson::SizeType>(v.as_string().size()));
      break;
    case JsonValue::Kind::array:
      w.StartArray();
      for (const JsonValue& item : v.items()) write_value(w, item);
      w.EndArray();
      break;
    case JsonValue::Kind::object:
      w.StartObject();
      for (std::size_t i = 0; i < v.keys().size(); ++i) {
        w.Key(v.keys()[i].data(), static_cast<rapidjson::SizeType>(v.keys()[i].size()));
        write_value(w, v.items()[i]);
      }
      w.EndObject();
      break;
  }
}

}  // namespace

// Gives either a tree and an empty error, or no value and a message with the offset where parsing
// stopped.
ParsedJson parse_json(std::string_view text) {
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::Reader reader;
  TreeBuilder builder;
  // Validate the encoding: whatever lands in a report must be valid UTF-8.
  // The reader also refuses anything but white space after the document.
  rapidjson::ParseResult ok = reader.Parse<rapidjson::kParseValidateEncodingFlag>(ms, builder);
  if (!ok) {
    return {std::nullopt, std::string(rapidjson::GetParseError_En(ok.Code())) + " at offset " +
                              std::to_string(ok.Offset())};
  }
  return {builder.take(), {}};
}

// Adds no final newline; save_federation_choice appends its own.
std::string write_json(const JsonValue& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  write_value(writer, value);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vantrel::sample

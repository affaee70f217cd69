#pragma once
// A small JSON value tree for the sample engine: enough to read its data set
// and the files it keeps in the home directory, edit them and print them.
// Reading goes through RapidJSON's SAX reader, writing through its writers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sample {

class JsonValue {
 public:
  enum class Kind { null, boolean, integer, number, string, array, object };

  JsonValue() = default;
  static JsonValue make_bool(bool b);
  static JsonValue make_int(std::int64_t i);
  static JsonValue make_number(double d);
  static JsonValue make_string(std::string s);
  static JsonValue make_array();
  static JsonValue make_object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool as_bool() const { return boolean_; }
  std::int64_t as_int() const { return integer_; }
  double as_number() const { return number_; }
  const std::string& as_string() const { return text_; }
  std::string& as_string() { return text_; }

  // Array elements, or the values of an object's members.
  std::vector<JsonValue>& items() { return items_; }
  const std::vector<JsonValue>& items() const { return items_; }
  // An object's keys, parallel to items().
  const std::vector<std::string>& keys() const { return keys_; }

  void push(JsonValue v) { items_.push_back(std::move(v)); }
  // Object members keep their order; setting an existing key replaces it.
  void set(std::string_view key, JsonValue v);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // The member as text, when it is present and a string.
  std::optional<std::string> string_member(std::string_view key) const;

 private:
  Kind kind_ = Kind::null;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  double number_ = 0;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<std::string> keys_;
};

struct ParsedJson {
  std::optional<JsonValue> value;  // set on success
  std::string error;               // what the reader complained about
};
// One UTF-8 document, nothing but white space around it.
ParsedJson parse_json(std::string_view text);

// Two-space indentation, as the real CLI prints its reports.
std::string write_json(const JsonValue& value);

}  // namespace vantrel::sample

#pragma once
// Writing records with RapidJSON's Writer or PrettyWriter: every member is
// always written, an empty optional as null, a list as an array. A record
// type gets a `write_json(W&, const Record&)` overload in this namespace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "agents_result.h"

namespace vantrel {

namespace json {
// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_well_formed_utf8(std::string_view s);
}  // namespace json

// Strings are checked on the way out, so the view never receives text it
// cannot decode; that check is the only way writing can fail.
template <class W>
bool write_json(W& w, std::string_view s) {
  return json::is_well_formed_utf8(s) && w.String(s.data(), static_cast<unsigned>(s.size()));
}
template <class W>
bool write_json(W& w, const std::string& s) {
  return write_json(w, std::string_view(s));
}
template <class W>
bool write_json(W& w, bool b) {
  return w.Bool(b);
}
template <class W>
bool write_json(W& w, std::int64_t n) {
  return w.Int64(n);
}
template <class W>
bool write_json(W& w, std::uint64_t n) {
  return w.Uint64(n);
}
template <class W, class T>
bool write_json(W& w, const std::optional<T>& v) {
  return v ? write_json(w, *v) : w.Null();
}
template <class W, class T>
bool write_json(W& w, const std::vector<T>& items) {
  if (!w.StartArray()) return false;
  for (const T& item : items)
    if (!write_json(w, item)) return false;
  return w.EndArray();
}

// One member of an object: its key, then its value.
template <class W, class T>
bool write_member(W& w, std::string_view key, const T& v) {
  return w.Key(key.data(), static_cast<unsigned>(key.size())) && write_json(w, v);
}

// The JSON text of a record, compact or indented by two spaces.
template <class T>
JsonText write_json_text(const T& record, JsonLayout layout) {
  rapidjson::StringBuffer buffer;
  bool ok = false;
  if (layout == JsonLayout::indented) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    w.SetIndent(' ', 2);
    ok = write_json(w, record);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    ok = write_json(w, record);
  }
  if (!ok) return JsonText{std::nullopt, "a text value is not valid UTF-8"};
  return JsonText{std::string(buffer.GetString(), buffer.GetSize()), {}};
}

}  // namespace vantrel

#pragma once
// Strict typed JSON decoding driven by field tables.
//
// A record type describes itself once, as a table of its members:
//
//   template <> const json::RecordSchema& json::schema_of<Source>() {
//     static constexpr json::FieldSpec fields[] = {
//         json::field<&Source::name>("name", json::Need::required),
//         json::field<&Source::kind>("kind"),
//     };
//     static const json::RecordSchema schema = json::record_schema<Source>(fields);
//     return schema;
//   }
//
// and `json::decode(text, record)` fills it from one JSON document. The kind of
// JSON value a member accepts follows from its C++ type:
//
//   std::string                   string
//   std::optional<std::string>    string or null
//   bool                          true or false
//   std::int64_t                  integer in the signed 64-bit range
//   std::optional<std::int64_t>   that, or null
//   std::optional<std::uint64_t>  integer in the unsigned 64-bit range, or null
//   std::vector<std::string>      array of strings
//   std::vector<Record>           array of objects, each read by Record's table
//
// A member that is absent keeps the value the record was constructed with, so
// defaults are the struct's own member initialisers. An explicit null for an
// optional member leaves it empty. Anything else is rejected: a missing
// required member, a value of another type (null included), a number with a
// fraction or an exponent for an integer, an integer out of range, a key
// given twice in one object, malformed JSON, a byte-order mark, anything but
// white space after the document, or nesting deeper than `max_depth`.
// Members with other keys are checked as JSON and then dropped; their
// numbers are never converted, so no size or exponent refuses them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantrel::json {

// Deeper nesting is refused before the reader descends into it, so hostile
// input cannot exhaust the stack. Real documents nest a handful of levels.
inline constexpr std::size_t max_depth = 128;

enum class Need { optional, required };

// What a member holds, and therefore which JSON values it accepts.
enum class SlotKind {
  string,
  nullable_string,
  boolean,
  int64,
  nullable_int64,
  nullable_uint64,
  string_list,
  record_list,
};

struct RecordSchema;

struct FieldSpec {
  std::string_view key;
  SlotKind kind;
  Need need;
  void* (*member)(void* record);         // address of the member in a record
  const RecordSchema& (*element)();      // record_list only: the element's table
};

struct RecordSchema {
  std::span<const FieldSpec> fields;
  void* (*append)(void* list);  // adds a default element to a std::vector of
                                // this record and returns its address
};

// Each record type that can be decoded specialises this.
template <class Record>
const RecordSchema& schema_of();

namespace detail {

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

template <class>
inline constexpr bool is_vector = false;
template <class E>
inline constexpr bool is_vector<std::vector<E>> = true;

template <class T>
constexpr SlotKind slot_kind() {
  if constexpr (std::is_same_v<T, std::string>) return SlotKind::string;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return SlotKind::nullable_string;
  else if constexpr (std::is_same_v<T, bool>) return SlotKind::boolean;
  else if constexpr (std::is_same_v<T, std::int64_t>) return SlotKind::int64;
  else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return SlotKind::nullable_int64;
  else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) return SlotKind::nullable_uint64;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return SlotKind::string_list;
  else {
    static_assert(is_vector<T>, "member type has no JSON decoding");
    return SlotKind::record_list;
  }
}

template <class T>
const RecordSchema& element_schema() {
  return schema_of<typename T::value_type>();
}

}  // namespace detail

// One row of a record's table: `field<&Record::member>("key")`.
template <auto Member>
constexpr FieldSpec field(std::string_view key, Need need = Need::optional) {
  using R = typename detail::MemberOf<decltype(Member)>::Record;
  using T = typename detail::MemberOf<decltype(Member)>::Type;
  constexpr SlotKind kind = detail::slot_kind<T>();
  const RecordSchema& (*element)() = nullptr;
  if constexpr (kind == SlotKind::record_list) element = &detail::element_schema<T>;
  return FieldSpec{key, kind, need,
                   [](void* record) -> void* { return &(static_cast<R*>(record)->*Member); },
                   element};
}

// The table of a record type, for its `schema_of` specialisation. Tables hold
// at most 64 fields (which members were seen is kept in one 64-bit mask).
template <class Record>
RecordSchema record_schema(std::span<const FieldSpec> fields) {
  return RecordSchema{fields, [](void* list) -> void* {
                        return &static_cast<std::vector<Record>*>(list)->emplace_back();
                      }};
}

// Fills `record` (already holding its defaults) from `text`, whose top level
// must be one object read by `schema`. Returns the problem with its line and
// column, or nothing on success; on failure `record` is partly filled.
std::optional<std::string> decode(std::string_view text, const RecordSchema& schema, void* record);

template <class Record>
std::optional<std::string> decode(std::string_view text, Record& record) {
  return decode(text, schema_of<Record>(), &record);
}

// "line L, column C" for a byte offset: lines count line feeds, columns count
// characters (UTF-8 sequences), both from 1.
std::string describe_position(std::string_view text, std::size_t offset);

}  // namespace vantrel::json

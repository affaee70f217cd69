#include "json_decoder.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vantrel::json {

namespace {

// Reads a string_view of known length. RapidJSON's own StringStream stops at
// the first NUL and would run past a view that is not NUL-terminated.
class BoundedStream {
 public:
  using Ch = char;
  explicit BoundedStream(std::string_view text) : begin_(text.data()), cur_(begin_), end_(begin_ + text.size()) {}
  Ch Peek() const { return cur_ != end_ ? *cur_ : '\0'; }
  Ch Take() { return cur_ != end_ ? *cur_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(cur_ - begin_); }
  // Write side of the stream concept; unused without in-situ parsing.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const Ch* begin_;
  const Ch* cur_;
  const Ch* end_;
};

// The numbers the reader would refuse to hold although JSON allows them:
// those with an exponent (1e400 overflows a double) and those with more
// integer digits than a double spans. Each is replaced, in a copy of the
// text, by "0" and spaces of the same total length, so every offset stays
// the same; the handler takes the original text back by its offset. A member
// nobody reads is thereby skipped without ever being converted, and a known
// member still converts (and refuses) the number as written.
class NumberSubstitutes {
 public:
  explicit NumberSubstitutes(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (c == '"') {
        i = past_string(text, i);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        i = scan_number(text, i);
      } else {
        ++i;
      }
    }
    if (!tokens_.empty()) {
      safe_.assign(text);
      for (const Token& token : tokens_) {
        safe_[token.start] = '0';
        std::memset(safe_.data() + token.start + 1, ' ', token.length - 1);
      }
    }
  }

  // The text the reader parses.
  std::string_view text() const { return tokens_.empty() ? text_ : std::string_view(safe_); }

  // The number as written when the one at `start` was replaced.
  std::optional<std::string_view> original_at(std::size_t start) const {
    auto it = std::lower_bound(tokens_.begin(), tokens_.end(), start,
                               [](const Token& token, std::size_t offset) { return token.start < offset; });
    if (it == tokens_.end() || it->start != start) return std::nullopt;
    return text_.substr(it->start, it->length);
  }

 private:
  struct Token {
    std::size_t start;
    std::size_t length;
  };
  // Well above the 17 digits a double keeps, well below the 309 it overflows at.
  static constexpr std::size_t max_plain_digits = 300;

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  static std::size_t past_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return text.size();
  }

  // Past the number at `i`; a malformed one is left for the reader to refuse.
  std::size_t scan_number(std::string_view text, std::size_t i) {
    const std::size_t start = i;
    const std::size_t n = text.size();
    if (text[i] == '-') ++i;
    const std::size_t int_start = i;
    if (i < n && text[i] == '0') {
      ++i;
    } else if (i < n && is_digit(text[i])) {
      while (i < n && is_digit(text[i])) ++i;
    } else {
      return i;
    }
    const std::size_t int_digits = i - int_start;
    if (i < n && text[i] == '.') {
      ++i;
      if (i >= n || !is_digit(text[i])) return i;
      while (i < n && is_digit(text[i])) ++i;
    }
    bool exponent = false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
      if (i >= n || !is_digit(text[i])) return i;
      while (i < n && is_digit(text[i])) ++i;
      exponent = true;
    }
    if (exponent || int_digits > max_plain_digits) tokens_.push_back({start, i - start});
    return i;
  }

  std::string_view text_;
  std::string safe_;
  std::vector<Token> tokens_;  // in text order
};

const char* accepted_values(SlotKind kind) {
  switch (kind) {
    case SlotKind::string: return "a string";
    case SlotKind::nullable_string: return "a string or null";
    case SlotKind::boolean: return "true or false";
    case SlotKind::int64: return "an integer";
    case SlotKind::nullable_int64: return "an integer or null";
    case SlotKind::nullable_uint64: return "a non-negative integer or null";
    case SlotKind::string_list: return "an array of strings";
    case SlotKind::record_list: return "an array of objects";
  }
  return "another value";
}

// RapidJSON's messages end with a full stop; ours continue with the position.
std::string_view without_full_stop(std::string_view message) {
  if (!message.empty() && message.back() == '.') message.remove_suffix(1);
  return message;
}

// A code point in the surrogate range, which the reader lets through for a
// lone "\uDC00" escape and which is not valid UTF-8.
bool has_surrogate(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// Receives the reader's events and fills records through their tables. Each
// open container being decoded is a frame; a value under an unknown key is
// skipped by counting its depth instead.
class TableHandler {
 public:
  using Ch = char;

  TableHandler(std::string_view text, const NumberSubstitutes& numbers, const BoundedStream& stream,
               const RecordSchema& root, void* record)
      : text_(text), numbers_(numbers), stream_(stream), root_schema_(root), root_record_(record) {
    frames_.reserve(8);
  }

  const std::optional<std::string>& error() const { return error_; }

  bool Null() { return scalar(Value{Value::null, {}}, 4); }
  bool Bool(bool b) { return scalar(Value{b ? Value::true_ : Value::false_, {}}, b ? 4 : 5); }
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool) {
    std::string_view number(str, length);
    if (auto original = numbers_.original_at(stream_.Tell() - length)) number = *original;
    return scalar(Value{Value::number, number}, length);
  }
  bool String(const Ch* str, rapidjson::SizeType length, bool) {
    return scalar(Value{Value::string, std::string_view(str, length)}, 0);
  }
  // The reader delivers numbers as text (RawNumber) with the flags we use.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }

  bool StartObject() { return open(Value::object); }
  bool StartArray() { return open(Value::array); }

  bool Key(const Ch* str, rapidjson::SizeType length, bool) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    const std::string_view key(str, length);
    frame.field = nullptr;
    const auto fields = frame.schema->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (frame.seen & bit) return fail("duplicate member \"" + std::string(key) + "\"", string_start());
      frame.seen |= bit;
      frame.field = &fields[i];
      break;
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& frame = frames_.back();
    const auto fields = frame.schema->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].need == Need::required && !(frame.seen & (std::uint64_t{1} << i)))
        return fail("missing member \"" + std::string(fields[i].key) + "\" in the object", frame.start);
    }
    frames_.pop_back();
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    frames_.pop_back();
    return true;
  }

 private:
  struct Value {
    enum Type { null, true_, false_, number, string, object, array } type;
    std::string_view text;  // number and string
  };

  struct Frame {
    enum Kind { record, record_list, string_list } kind;
    void* target;                  // the record, or the std::vector being filled
    const RecordSchema* schema;    // record: its table; record_list: the element's
    const FieldSpec* field;        // record: the member whose value comes next,
                                   // null for an unknown key
    std::uint64_t seen;            // record: members given so far
    std::size_t start;             // offset of the opening brace or bracket
    const FieldSpec* list_of;      // lists: the member they fill
  };

  std::size_t depth() const { return frames_.size() + skip_depth_; }

  // Where the value being handled started; the stream stands just past it.
  std::size_t token_start(const Value& value, std::size_t length) const {
    switch (value.type) {
      case Value::string: return string_start();
      case Value::object:
      case Value::array: return stream_.Tell() - 1;
      default: return stream_.Tell() - length;
    }
  }

  // The opening quote of the string that ends just before the stream: the
  // first quote, going back, that is not escaped by an odd run of backslashes.
  std::size_t string_start() const {
    std::size_t pos = stream_.Tell() - 1;  // the closing quote
    while (pos > 0) {
      --pos;
      if (text_[pos] != '"') continue;
      std::size_t backslashes = 0;
      while (pos > backslashes && text_[pos - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return pos;
    }
    return pos;
  }

  static std::string describe(const Value& value) {
    switch (value.type) {
      case Value::null: return "null";
      case Value::true_: return "true";
      case Value::false_: return "false";
      case Value::string: return "a string";
      case Value::object: return "an object";
      case Value::array: return "an array";
      case Value::number:
        if (value.text.size() > 40) return std::string(value.text.substr(0, 40)) + "...";
        return std::string(value.text);
    }
    return "a value";
  }

  bool fail(std::string problem, std::size_t offset) {
    error_ = problem + " at " + describe_position(text_, offset);
    return false;
  }

  bool wrong_type(const FieldSpec* field, const char* expected, const Value& value, std::size_t length) {
    std::string problem = field ? "\"" + std::string(field->key) + "\" must be " : "expected ";
    return fail(problem + expected + ", found " + describe(value), token_start(value, length));
  }

  bool open(Value::Type type) {
    if (depth() >= max_depth) return fail("nesting deeper than " + std::to_string(max_depth) + " levels", stream_.Tell() - 1);
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    return scalar(Value{type, {}}, 1);
  }

  // One value arrives: route it to the member, list element or document root
  // it belongs to. `length` is its length in the text for literals, numbers
  // and container openings (strings find their start themselves).
  bool scalar(const Value& value, std::size_t length) {
    if (skip_depth_ > 0) return true;
    if (frames_.empty()) {
      if (root_started_ || value.type != Value::object)
        return wrong_type(nullptr, "an object", value, length);
      root_started_ = true;
      frames_.push_back(Frame{Frame::record, root_record_, &root_schema_, nullptr, 0, stream_.Tell() - 1, nullptr});
      return true;
    }
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case Frame::string_list:
        if (value.type != Value::string) return wrong_type(frame.list_of, "an array of strings", value, length);
        if (has_surrogate(value.text)) return fail("lone surrogate in \\u escape", token_start(value, length));
        static_cast<std::vector<std::string>*>(frame.target)->emplace_back(value.text);
        return true;
      case Frame::record_list: {
        if (value.type != Value::object) return wrong_type(frame.list_of, "an array of objects", value, length);
        void* element = frame.schema->append(frame.target);
        frames_.push_back(Frame{Frame::record, element, frame.schema, nullptr, 0, stream_.Tell() - 1, nullptr});
        return true;
      }
      case Frame::record:
        break;
    }
    const FieldSpec* field = frame.field;
    if (field == nullptr) {  // unknown member: checked by the reader, then dropped
      if (value.type == Value::object || value.type == Value::array) skip_depth_ = 1;
      return true;
    }
    return assign(*field, field->member(frame.target), value, length);
  }

  bool assign(const FieldSpec& field, void* member, const Value& value, std::size_t length) {
    const bool is_null = value.type == Value::null;
    switch (field.kind) {
      case SlotKind::string:
      case SlotKind::nullable_string:
        if (is_null && field.kind == SlotKind::nullable_string) {
          static_cast<std::optional<std::string>*>(member)->reset();
          return true;
        }
        if (value.type != Value::string) break;
        if (has_surrogate(value.text)) return fail("lone surrogate in \\u escape", token_start(value, length));
        if (field.kind == SlotKind::string)
          static_cast<std::string*>(member)->assign(value.text);
        else
          static_cast<std::optional<std::string>*>(member)->emplace(value.text);
        return true;
      case SlotKind::boolean:
        if (value.type != Value::true_ && value.type != Value::false_) break;
        *static_cast<bool*>(member) = value.type == Value::true_;
        return true;
      case SlotKind::int64:
      case SlotKind::nullable_int64: {
        if (is_null && field.kind == SlotKind::nullable_int64) {
          static_cast<std::optional<std::int64_t>*>(member)->reset();
          return true;
        }
        if (value.type != Value::number) break;
        std::int64_t n = 0;
        if (!parse_whole(value.text, n)) break;
        if (field.kind == SlotKind::int64)
          *static_cast<std::int64_t*>(member) = n;
        else
          *static_cast<std::optional<std::int64_t>*>(member) = n;
        return true;
      }
      case SlotKind::nullable_uint64: {
        if (is_null) {
          static_cast<std::optional<std::uint64_t>*>(member)->reset();
          return true;
        }
        if (value.type != Value::number) break;
        std::uint64_t n = 0;
        // "-0" is zero; every other minus sign is out of range.
        if (value.text != "-0" && !parse_whole(value.text, n)) break;
        *static_cast<std::optional<std::uint64_t>*>(member) = n;
        return true;
      }
      case SlotKind::string_list:
      case SlotKind::record_list:
        if (value.type != Value::array) break;
        frames_.push_back(Frame{field.kind == SlotKind::string_list ? Frame::string_list : Frame::record_list,
                                member, field.kind == SlotKind::record_list ? &field.element() : nullptr,
                                nullptr, 0, stream_.Tell() - 1, &field});
        return true;
    }
    return wrong_type(&field, accepted_values(field.kind), value, length);
  }

  // The whole number text as an integer of T's range: no fraction, no
  // exponent (3.0 and 1e2 are refused as well), no overflow.
  template <class T>
  static bool parse_whole(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
  }

  std::string_view text_;
  const NumberSubstitutes& numbers_;
  const BoundedStream& stream_;
  const RecordSchema& root_schema_;
  void* root_record_;
  bool root_started_ = false;
  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

std::string describe_position(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::optional<std::string> decode(std::string_view text, const RecordSchema& schema, void* record) {
  if (text.starts_with("\xEF\xBB\xBF")) return "byte-order mark before the document at " + describe_position(text, 0);
  // The reader takes a NUL byte for the end of the input. JSON allows none
  // anywhere, so it must not end a document early.
  if (const void* nul = std::memchr(text.data(), '\0', text.size()))
    return "NUL byte in the document at " +
           describe_position(text, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));

  const NumberSubstitutes numbers(text);
  BoundedStream stream(numbers.text());
  TableHandler handler(text, numbers, stream, schema, record);
  rapidjson::Reader reader;
  constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<flags>(stream, handler);
  if (!result) {
    if (handler.error()) return handler.error();
    return std::string(without_full_stop(rapidjson::GetParseError_En(result.Code()))) + " at " +
           describe_position(text, result.Offset());
  }
  return std::nullopt;
}

}  // namespace vantrel::json

/*
 * Replaces brace tokens in text with UTC dates or time stamps computed from a caller-supplied time
 * in epoch seconds. The string overload of expand_time_tokens finds brace pairs, has parse_token
 * turn each body into an output form and an offset in seconds, and formats the shifted time
 * through split_utc. The JsonValue overload walks a tree and rewrites its strings in place. The
 * clock is not read here, so equal inputs give equal output.
 */
#include "time_tokens.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace vantrel::sample {

namespace {

struct UtcParts {
  int year;
  unsigned month, day;
  std::int64_t second_of_day;
};

UtcParts split_utc(std::int64_t epoch_seconds) {
  using namespace std::chrono;
  std::int64_t days = epoch_seconds / 86400;
  std::int64_t rest = epoch_seconds % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative rest. Borrowing a day
  // fixes that: -1 gives day -1 and second 86399, which is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), rest};
}

// "{today-3}" -> seconds offset -3*86400 and the date form; nullopt if not a token.
struct Token {
  bool date_only;
  std::int64_t offset_seconds;
};

std::optional<Token> parse_token(std::string_view body) {
  Token t{};
  std::string_view rest;
  if (body.starts_with("today")) {
    t.date_only = true;
    rest = body.substr(5);
  } else if (body.starts_with("now")) {
    t.date_only = false;
    rest = body.substr(3);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return t;
  int sign = rest[0] == '-' ? -1 : rest[0] == '+' ? 1 : 0;
  if (sign == 0) return std::nullopt;
  rest.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end == rest.data() || n > 100000) return std::nullopt;
  // The unit is everything after the digits and must match whole, so {now-5} and {now-5min} both
  // stay plain text.
  std::string_view unit(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  std::int64_t scale = 0;
  if (t.date_only) {
    if (!unit.empty()) return std::nullopt;
    scale = 86400;
  } else if (unit == "s") {
    scale = 1;
  } else if (unit == "m") {
    scale = 60;
  } else if (unit == "h") {
    scale = 3600;
  } else if (unit == "d") {
    scale = 86400;
  } else {
    return std::nullopt;
  }
  t.offset_seconds = sign * n * scale;
  return t;
}

}  // namespace

std::string utc_date(std::int64_t epoch_seconds) {
  UtcParts p = split_utc(epoch_seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", p.year, p.month, p.day);
  return buf;
}

std::string utc_timestamp(std::int64_t epoch_seconds) {
  UtcParts p = split_utc(epoch_seconds);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", p.year, p.month, p.day,
                int(p.second_of_day / 3600), int(p.second_of_day / 60 % 60), int(p.second_of_day % 60));
  return buf;
}

std::string expand_time_tokens(std::string_view text, std::int64_t now) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::optional<Token> token = parse_token(text.substr(open + 1, close - open - 1));
    if (token) {
      std::int64_t at = now + token->offset_seconds;
      out += token->date_only ? utc_date(at) : utc_timestamp(at);
      i = close + 1;
    } else {
      // Emit just this brace and rescan right after it, so a nested token is still found: in
      // {{today}} the body "{today" fails, then the inner {today} expands.
      out += '{';
      i = open + 1;
    }
  }
  // Copies the tail, including an unclosed brace and the text before it, since i has not moved
  // past them.
  out.append(text.substr(i));
  return out;
}

void expand_time_tokens(JsonValue& value, std::int64_t now) {
  if (value.kind() == JsonValue::Kind::string) {
    value.as_string() = expand_time_tokens(value.as_string(), now);
    return;
  }
  for (JsonValue& item : value.items()) expand_time_tokens(item, now);
}

}  // namespace vantrel::sample

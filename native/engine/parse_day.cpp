#include "parse_day.h"

#include <array>

namespace vantrel {

namespace {

// A piece between hyphens: an optional plus sign, then at least one digit.
std::optional<std::int64_t> decimal(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');  // at most 9 digits fit in 10 bytes
  }
  return value;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : lengths[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_day(std::string_view text) {
  if (text.size() < 10 || (text.size() > 10 && text[10] != 'T')) return std::nullopt;
  text = text.substr(0, 10);

  std::array<std::int64_t, 3> parts{};
  std::size_t count = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t hyphen = text.find('-', begin);
    const std::string_view piece = text.substr(begin, hyphen == std::string_view::npos ? text.npos : hyphen - begin);
    const auto value = decimal(piece);
    if (!value || count == parts.size()) return std::nullopt;
    parts[count++] = *value;
    if (hyphen == std::string_view::npos) break;
    begin = hyphen + 1;
  }
  if (count != parts.size()) return std::nullopt;

  const auto [year, month, day] = parts;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return days_from_civil(year, month, day);
}

}  // namespace vantrel

#include "core/time.hpp"

#include <limits>

#include <fmt/core.h>

namespace tavrin::core {

namespace {

using std::chrono::nanoseconds;

enum class Fraction { Auto, Millis, Secs };

std::string format(SystemTime t, Fraction fraction, bool use_z) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<nanoseconds> hms{t - day};
  const int year = static_cast<int>(ymd.year());

  std::string out = (year >= 0 && year <= 9999) ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());

  const auto nanos = hms.subseconds().count();
  switch (fraction) {
    case Fraction::Secs:
      break;
    case Fraction::Millis:
      out += fmt::format(".{:03}", nanos / 1'000'000);
      break;
    case Fraction::Auto:
      if (nanos == 0) {
      } else if (nanos % 1'000'000 == 0) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
      } else if (nanos % 1'000 == 0) {
        out += fmt::format(".{:06}", nanos / 1'000);
      } else {
        out += fmt::format(".{:09}", nanos);
      }
      break;
  }
  out += use_z ? "Z" : "+00:00";
  return out;
}

// A cursor over the input in the manner of a hand-written scanner: each step
// either consumes what it expects or reports why it could not.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }
  char peek() const { return rest_.front(); }
  void skip(std::size_t n) { rest_.remove_prefix(n); }

  /// Between `min` and `max` decimal digits.
  Result<std::int64_t, TimeError::Kind> number(std::size_t min, std::size_t max) {
    if (rest_.size() < min) return unexpected(TimeError::Kind::TooShort);
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < max && i < rest_.size(); ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') {
        if (i < min) return unexpected(TimeError::Kind::Invalid);
        break;
      }
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(i);
    return value;
  }

  Result<void, TimeError::Kind> expect(char c) {
    if (rest_.empty()) return unexpected(TimeError::Kind::TooShort);
    if (rest_.front() != c) return unexpected(TimeError::Kind::Invalid);
    rest_.remove_prefix(1);
    return {};
  }

 private:
  std::string_view rest_;
};

struct Fields {
  std::int64_t year, month, day, hour, minute, second, nanos = 0;
  int offset_minutes = 0;
};

// Reads the fraction after the dot: one to nine digits scaled to nanoseconds,
// further digits skipped.
Result<std::int64_t, TimeError::Kind> scan_fraction(Scanner& in) {
  const std::size_t before = in.rest().size();
  const std::int64_t digits_value = TAVRIN_TRY_VALUE(in.number(1, 9));
  const std::size_t consumed = before - in.rest().size();
  static constexpr std::int64_t kScale[10] = {0,      100'000'000, 10'000'000, 1'000'000, 100'000,
                                              10'000, 1'000,       100,        10,        1};
  while (!in.empty() && in.peek() >= '0' && in.peek() <= '9') in.skip(1);
  return digits_value * kScale[consumed];
}

// `Z`, `z` or a sign (`+`, `-`, or U+2212 MINUS SIGN), two hour digits, `:`, two
// minute digits.
Result<int, TimeError::Kind> scan_offset(Scanner& in) {
  using Kind = TimeError::Kind;
  if (in.empty()) return unexpected(Kind::TooShort);
  if (in.peek() == 'Z' || in.peek() == 'z') {
    in.skip(1);
    return 0;
  }
  bool negative = false;
  if (in.peek() == '+') {
    in.skip(1);
  } else if (in.peek() == '-') {
    negative = true;
    in.skip(1);
  } else if (in.rest().starts_with("\xE2\x88\x92")) {
    negative = true;
    in.skip(3);
  } else {
    return unexpected(Kind::Invalid);
  }

  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view s = in.rest();
  if (s.size() < 2) return unexpected(Kind::TooShort);
  if (!is_digit(s[0]) || !is_digit(s[1])) return unexpected(Kind::Invalid);
  const int hours = (s[0] - '0') * 10 + (s[1] - '0');
  in.skip(2);
  TAVRIN_TRY(in.expect(':'));

  s = in.rest();
  if (s.size() < 2) return unexpected(Kind::TooShort);
  if (s[0] >= '6' && s[0] <= '9' && is_digit(s[1])) return unexpected(Kind::OutOfRange);
  if (s[0] < '0' || s[0] > '5' || !is_digit(s[1])) return unexpected(Kind::Invalid);
  const int minutes = (s[0] - '0') * 10 + (s[1] - '0');
  in.skip(2);

  const int total = hours * 60 + minutes;
  return negative ? -total : total;
}

Result<Fields, TimeError::Kind> scan_rfc3339(std::string_view text) {
  using Kind = TimeError::Kind;
  Scanner in(text);
  Fields f{};
  f.year = TAVRIN_TRY_VALUE(in.number(4, 4));
  TAVRIN_TRY(in.expect('-'));
  f.month = TAVRIN_TRY_VALUE(in.number(2, 2));
  if (f.month < 1 || f.month > 12) return unexpected(Kind::OutOfRange);
  TAVRIN_TRY(in.expect('-'));
  f.day = TAVRIN_TRY_VALUE(in.number(2, 2));
  if (f.day < 1 || f.day > 31) return unexpected(Kind::OutOfRange);

  if (in.empty()) return unexpected(Kind::TooShort);
  if (in.peek() != 'T' && in.peek() != 't' && in.peek() != ' ') return unexpected(Kind::Invalid);
  in.skip(1);

  f.hour = TAVRIN_TRY_VALUE(in.number(2, 2));
  if (f.hour > 23) return unexpected(Kind::OutOfRange);
  TAVRIN_TRY(in.expect(':'));
  f.minute = TAVRIN_TRY_VALUE(in.number(2, 2));
  if (f.minute > 59) return unexpected(Kind::OutOfRange);
  TAVRIN_TRY(in.expect(':'));
  f.second = TAVRIN_TRY_VALUE(in.number(2, 2));
  if (f.second > 60) return unexpected(Kind::OutOfRange);
  if (!in.empty() && in.peek() == '.') {
    in.skip(1);
    f.nanos = TAVRIN_TRY_VALUE(scan_fraction(in));
  }

  f.offset_minutes = TAVRIN_TRY_VALUE(scan_offset(in));
  if (f.offset_minutes < -(23 * 60 + 59) || f.offset_minutes > 23 * 60 + 59) {
    return unexpected(Kind::OutOfRange);
  }
  if (!in.empty()) return unexpected(Kind::TooLong);
  return f;
}

Result<SystemTime, TimeError::Kind> to_system_time(const Fields& f) {
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(f.year)),
                                        std::chrono::month(static_cast<unsigned>(f.month)),
                                        std::chrono::day(static_cast<unsigned>(f.day))};
  if (!ymd.ok()) return unexpected(TimeError::Kind::OutOfRange);

  // Work in seconds first: the nanosecond clock covers only about 584 years.
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  const std::int64_t seconds =
      days * 86'400 + f.hour * 3'600 + f.minute * 60 + f.second - std::int64_t{f.offset_minutes} * 60;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (seconds > kMax / 1'000'000'000 || seconds < kMin / 1'000'000'000) {
    return unexpected(TimeError::Kind::OutOfRange);
  }
  std::int64_t total = 0;
  if (__builtin_add_overflow(seconds * 1'000'000'000, f.nanos, &total)) {
    return unexpected(TimeError::Kind::OutOfRange);
  }
  return SystemTime(nanoseconds(total));
}

}  // namespace

SystemTime now() {
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

std::int64_t now_ms() {
  return to_epoch_ms(now());
}

std::int64_t to_epoch_ms(SystemTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemTime from_epoch_ms(std::int64_t ms) {
  return SystemTime(std::chrono::milliseconds(ms));
}

std::string format_rfc3339(SystemTime t) {
  return format(t, Fraction::Auto, false);
}
std::string format_rfc3339_z(SystemTime t) {
  return format(t, Fraction::Auto, true);
}
std::string format_rfc3339_millis_z(SystemTime t) {
  return format(t, Fraction::Millis, true);
}
std::string format_rfc3339_secs_z(SystemTime t) {
  return format(t, Fraction::Secs, true);
}

TimeError TimeError::of(Kind kind) {
  switch (kind) {
    case Kind::Invalid:
      return {kind, "input contains invalid characters"};
    case Kind::TooShort:
      return {kind, "premature end of input"};
    case Kind::OutOfRange:
      return {kind, "input is out of range"};
    case Kind::TooLong:
      return {kind, "trailing input"};
  }
  return {kind, "input contains invalid characters"};
}

std::string_view TimeError::code() const {
  switch (kind) {
    case Kind::Invalid:
      return "invalid";
    case Kind::TooShort:
      return "too_short";
    case Kind::OutOfRange:
      return "out_of_range";
    case Kind::TooLong:
      return "too_long";
  }
  return "invalid";
}

Result<OffsetTime, TimeError> parse_rfc3339_with_offset(std::string_view text) {
  const auto fields = scan_rfc3339(text);
  if (!fields) return unexpected(TimeError::of(fields.error()));
  const auto utc = to_system_time(*fields);
  if (!utc) return unexpected(TimeError::of(utc.error()));
  return OffsetTime{*utc, fields->offset_minutes};
}

Result<SystemTime, TimeError> parse_rfc3339(std::string_view text) {
  const auto parsed = parse_rfc3339_with_offset(text);
  if (!parsed) return unexpected(parsed.error());
  return parsed->utc;
}

}  // namespace tavrin::core

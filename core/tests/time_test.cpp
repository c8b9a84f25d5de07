#include "core/time.hpp"

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

using namespace std::chrono;

SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t nanos = 0) {
  return SystemTime(sys_days(year(y) / month(mo) / day(d))) + hours(h) + minutes(mi) + seconds(s) +
         nanoseconds(nanos);
}

TEST(Rfc3339Format, UsesTheFewestExactFractionDigits) {
  struct Case {
    std::int64_t nanos;
    std::string_view fraction;
  };
  const Case cases[] = {
      {0, ""},
      {123'000'000, ".123"},
      {100'000'000, ".100"},
      {123'456'000, ".123456"},
      {1'000, ".000001"},
      {123'456'789, ".123456789"},
      {1, ".000000001"},
  };
  for (const auto& c : cases) {
    const SystemTime t = at(2024, 1, 2, 3, 4, 5, c.nanos);
    const std::string base = "2024-01-02T03:04:05" + std::string(c.fraction);
    EXPECT_EQ(format_rfc3339(t), base + "+00:00");
    EXPECT_EQ(format_rfc3339_z(t), base + "Z");
  }
}

TEST(Rfc3339Format, FixedPrecisionForms) {
  const SystemTime t = at(2026, 12, 31, 23, 59, 58, 987'654'321);
  EXPECT_EQ(format_rfc3339_millis_z(t), "2026-12-31T23:59:58.987Z");
  EXPECT_EQ(format_rfc3339_secs_z(t), "2026-12-31T23:59:58Z");
  EXPECT_EQ(format_rfc3339_millis_z(at(2026, 1, 1, 0, 0, 0)), "2026-01-01T00:00:00.000Z");
  // Before the epoch the fields still count forwards within the day.
  EXPECT_EQ(format_rfc3339(from_epoch_ms(-1)), "1969-12-31T23:59:59.999+00:00");
  EXPECT_EQ(format_rfc3339_z(SystemTime{}), "1970-01-01T00:00:00Z");
}

TEST(EpochMillis, RoundTripsAndRoundsDown) {
  for (const std::int64_t ms : {0LL, 1LL, -1LL, 1'700'000'000'123LL, -86'400'001LL}) {
    EXPECT_EQ(to_epoch_ms(from_epoch_ms(ms)), ms);
  }
  EXPECT_EQ(to_epoch_ms(SystemTime(nanoseconds(1'999'999))), 1);
  EXPECT_EQ(to_epoch_ms(SystemTime(nanoseconds(-1))), -1);

  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto got = now_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
}

TEST(Rfc3339Parse, AcceptedForms) {
  struct Case {
    std::string_view text;
    SystemTime utc;
    int offset_minutes;
  };
  const SystemTime base = at(2024, 1, 2, 3, 4, 5);
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", base, 0},
      {"2024-01-02t03:04:05z", base, 0},
      {"2024-01-02 03:04:05Z", base, 0},
      {"2024-01-02T03:04:05+00:00", base, 0},
      {"2024-01-02T08:34:05+05:30", base, 330},
      {"2024-01-01T19:04:05-08:00", base, -480},
      {"2024-01-01T19:04:05\xE2\x88\x92"
       "08:00",
       base, -480},
      {"2024-01-02T03:04:05.5Z", base + milliseconds(500), 0},
      {"2024-01-02T03:04:05.123Z", base + milliseconds(123), 0},
      {"2024-01-02T03:04:05.123456789Z", base + nanoseconds(123'456'789), 0},
      {"2024-01-02T03:04:05.1234567891234Z", base + nanoseconds(123'456'789), 0},
      {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0), 0},
      {"2024-02-29T00:00:00+23:59", at(2024, 2, 28, 0, 1, 0), 1439},
      {"1970-01-01T00:00:00Z", SystemTime{}, 0},
      {"1969-12-31T23:59:59.999Z", from_epoch_ms(-1), 0},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339_with_offset(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->utc, c.utc) << c.text;
    EXPECT_EQ(parsed->offset_minutes, c.offset_minutes) << c.text;
    EXPECT_EQ(parse_rfc3339(c.text), c.utc) << c.text;
  }
}

TEST(Rfc3339Parse, Errors) {
  constexpr std::string_view kInvalid = "input contains invalid characters";
  constexpr std::string_view kShort = "premature end of input";
  constexpr std::string_view kRange = "input is out of range";
  constexpr std::string_view kTrailing = "trailing input";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", kShort},
      {"2024", kShort},
      {"2024-01-02", kShort},
      {"2024-01-0", kShort},
      {"2024-01-02T03:04:05", kShort},
      {"2024-01-02T03:04:05+05", kShort},
      {"2024-01-02T03:04:05+05:3", kShort},
      {"24-01-02T03:04:05Z", kInvalid},
      {"2024/01/02T03:04:05Z", kInvalid},
      {"2024-01-02X03:04:05Z", kInvalid},
      {"2024-01-02T03:04:05.Z", kInvalid},
      {"2024-01-02T03:04:05+0530", kInvalid},
      {"2024-01-02T03:04:05 UTC", kInvalid},
      {"2024-01-02T3:04:05Z", kInvalid},
      {"2024-13-02T03:04:05Z", kRange},
      {"2024-00-02T03:04:05Z", kRange},
      {"2023-02-29T03:04:05Z", kRange},
      {"2024-01-02T24:00:00Z", kRange},
      {"2024-01-02T03:60:00Z", kRange},
      {"2024-01-02T03:04:61Z", kRange},
      {"2024-01-02T03:04:05+24:00", kRange},
      {"2024-01-02T03:04:05+05:60", kRange},
      {"1500-01-01T00:00:00Z", kRange},
      {"2024-01-02T03:04:05Zx", kTrailing},
      {"2024-01-02T03:04:05+05:30 ", kTrailing},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

TEST(Rfc3339Parse, ReadsBackWhatWasWritten) {
  for (const std::int64_t nanos : {0LL, 7'000'000LL, 7'000LL, 7LL}) {
    const SystemTime t = at(2031, 7, 15, 12, 30, 45, nanos);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t)), t);
    EXPECT_EQ(parse_rfc3339(format_rfc3339_z(t)), t);
  }
}

}  // namespace
}  // namespace tavrin::core

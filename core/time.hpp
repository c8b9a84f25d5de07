#pragma once

// Wall-clock time as the rest of the program stores and shows it: epoch
// milliseconds in records, RFC 3339 text in UTC on the wire and in logs.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::core {

/// A UTC instant with nanosecond precision (years 1678 to 2261).
using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// The current time.
SystemTime now();
/// The current time in milliseconds since the Unix epoch.
std::int64_t now_ms();
/// Milliseconds since the Unix epoch, rounded towards the past.
std::int64_t to_epoch_ms(SystemTime t);
/// The instant `ms` milliseconds after the Unix epoch.
SystemTime from_epoch_ms(std::int64_t ms);

/// `2024-01-02T03:04:05.123456789+00:00`, with 0, 3, 6 or 9 fraction digits,
/// the fewest that show the time exactly.
std::string format_rfc3339(SystemTime t);
/// As `format_rfc3339`, ending in `Z` instead of `+00:00`.
std::string format_rfc3339_z(SystemTime t);
/// `2024-01-02T03:04:05.123Z`: always three fraction digits (truncated).
std::string format_rfc3339_millis_z(SystemTime t);
/// `2024-01-02T03:04:05Z`: whole seconds (truncated).
std::string format_rfc3339_secs_z(SystemTime t);

/// Why RFC 3339 text was refused; `message` is the display text.
struct TimeError {
  enum class Kind { Invalid, TooShort, OutOfRange, TooLong };
  Kind kind;
  std::string message;

  /// "input contains invalid characters", "premature end of input",
  /// "input is out of range" or "trailing input".
  static TimeError of(Kind kind);
  std::string_view code() const;
  const std::string& display() const { return message; }
  friend bool operator==(const TimeError&, const TimeError&) = default;
};

/// An instant read from text together with the offset it was written in.
struct OffsetTime {
  SystemTime utc;
  int offset_minutes = 0;  ///< east of UTC, -1439..1439
};

/// Reads `YYYY-MM-DD(T|t| )hh:mm:ss[.fraction](Z|z|±hh:mm)`. Digits past the
/// ninth fraction digit are ignored; a leap second (:60) runs into the next
/// second. Instants outside the `SystemTime` range are out of range.
Result<OffsetTime, TimeError> parse_rfc3339_with_offset(std::string_view text);
/// As `parse_rfc3339_with_offset`, keeping only the instant.
Result<SystemTime, TimeError> parse_rfc3339(std::string_view text);

}  // namespace tavrin::core

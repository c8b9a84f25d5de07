#pragma once

// Version numbers of agent programs, of this program and of whatever else
// reports one: strict Semantic Versioning 2.0.0, plus a looser numeric
// comparison for date-like versions, and fishing a version out of banner text.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::core {

/// Why text is not a semantic version; `message` is the display text.
struct SemverError {
  enum class Kind {
    Empty,
    UnexpectedEnd,
    LeadingZero,
    Overflow,
    EmptySegment,
    UnexpectedChar,
    UnexpectedCharAfter
  };
  Kind kind;
  std::string message;  ///< e.g. "invalid leading zero in minor version number"

  std::string_view code() const;
  const std::string& display() const { return message; }
};

struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    ///< pre-release identifiers after "-", without it; empty when none
  std::string build;  ///< build metadata after "+", without it; empty when none

  /// Reads `MAJOR.MINOR.PATCH[-PRE][+BUILD]` exactly: no leading "v", no white
  /// space, no leading zeros in numbers or numeric pre-release identifiers, no
  /// empty identifiers.
  static Result<Semver, SemverError> parse(std::string_view text);

  /// The canonical text, e.g. `1.2.3-rc.1+build.5`.
  std::string to_string() const;

  /// Precedence order, then build metadata (compared like pre-release
  /// identifiers), so only identical versions compare equal.
  friend std::strong_ordering operator<=>(const Semver& a, const Semver& b);
  friend bool operator==(const Semver& a, const Semver& b) = default;
};

enum class VersionOrder { Less, Equal, Greater, Incomparable };

/// Orders two version texts: as semantic versions when both are; otherwise as
/// sequences of unsigned numbers split at "." and "-", where a proper prefix is
/// less; Incomparable when either text fits neither reading (e.g. "latest").
VersionOrder compare_versions(std::string_view a, std::string_view b);

/// The first `[v]MAJOR.MINOR.PATCH[-PRE]` in `text` that is not preceded by a
/// digit, read as a semantic version; nullopt when there is none or it does not
/// read (e.g. `codex-cli 0.39.0` gives 0.39.0).
std::optional<Semver> extract_semver(std::string_view text);

}  // namespace tavrin::core

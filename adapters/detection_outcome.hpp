#pragma once

// What detecting an agent's program tells the user: a message, the version
// found, and whether the harness is usable. A detection never fails as an
// operation; every problem is reported inside the outcome.

#include <optional>
#include <string>

#include "adapters/adapter_error.hpp"
#include "core/semver.hpp"

namespace tavrin::adapters {

struct DetectionOutcome {
  std::string message;
  std::optional<core::Semver> version;
  /// True only when the program was found, its version read, and that
  /// version is at least the harness's minimum.
  bool valid = false;
  friend bool operator==(const DetectionOutcome&, const DetectionOutcome&) = default;
};

/// "Detection failed: {}" around the error's display text; no version, not valid.
DetectionOutcome detection_failed_outcome(const AdapterError& error);

/// The outcome for a found version against the minimum: "Version {} is below
/// minimum required version {}" (not valid) or "{name} {version} detected and
/// validated" (valid); the version is kept in both.
DetectionOutcome version_outcome(std::string_view name, const core::Semver& version,
                                 const core::Semver& minimum);

}  // namespace tavrin::adapters

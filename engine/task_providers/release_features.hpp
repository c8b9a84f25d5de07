#pragma once

// Which task providers this build offers beyond the built-in ones. The
// document is compiled in; an invalid one is a defect of the build.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::engine::task_providers {

struct ReleaseFeatures {
  bool jira = false;
  bool linear = false;
  friend bool operator==(const ReleaseFeatures&, const ReleaseFeatures&) = default;
};

/// The document compiled into this build.
extern const std::string_view kReleaseFeaturesDocument;

/// Reads a release-feature document: a JSON object with exactly the boolean
/// members `jira` and `linear`; an unknown, missing or repeated member, or a
/// value of another type, is an error.
Result<ReleaseFeatures, std::string> parse_release_features(std::string_view text);

}  // namespace tavrin::engine::task_providers

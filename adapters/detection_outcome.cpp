#include "adapters/detection_outcome.hpp"

namespace tavrin::adapters {

DetectionOutcome detection_failed_outcome(const AdapterError& error) {
  return DetectionOutcome{"Detection failed: " + error.display(), std::nullopt, false};
}

DetectionOutcome version_outcome(std::string_view name, const core::Semver& version,
                                 const core::Semver& minimum) {
  if (version < minimum)
    return DetectionOutcome{
        "Version " + version.to_string() + " is below minimum required version " + minimum.to_string(),
        version, false};
  return DetectionOutcome{std::string(name) + " " + version.to_string() + " detected and validated", version,
                          true};
}

}  // namespace tavrin::adapters

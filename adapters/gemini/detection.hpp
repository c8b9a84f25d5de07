#pragma once

// Detecting the program of a harness that speaks ACP (Gemini CLI and every
// harness installed from the ACP registry).

#include <optional>
#include <string>

#include "adapters/detection_outcome.hpp"

namespace tavrin::adapters::gemini {

/// The harness to detect.
struct AcpDetectionTarget {
  std::string id;
  std::string display_name;
  /// The program's name on PATH.
  std::string command;
  /// The user's configured path, if any.
  std::optional<std::string> custom_path;
};

/// Finds the program (the configured path, which must be a regular file:
/// "Custom CLI path does not exist or is not a file: {}"; else PATH: "{} CLI
/// not found on PATH"), reads its version (for `gemini` a failed probe is
/// "Detection failed: {}"; other harnesses count as 0.0.0) and holds it
/// against `minimum`: "{display name} {version} detected and validated".
DetectionOutcome detect_acp_cli(const AcpDetectionTarget& target, const core::Semver& minimum,
                                const std::optional<std::string>& path = std::nullopt);

}  // namespace tavrin::adapters::gemini

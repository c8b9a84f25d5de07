#pragma once

// Detecting the `codex` program for the user: found (the configured path or
// PATH only), its version read and held against the harness's minimum.

#include <optional>
#include <string>

#include "adapters/detection_outcome.hpp"

namespace tavrin::adapters::codex {

/// The outcome of detecting Codex: "Codex {} detected and validated",
/// "Version {} is below minimum required version {}", or "Detection failed:
/// {}" around the failure (a configured path that is not a regular file,
/// no `codex` on `path`, a `--version` that cannot run or fails).
/// `path` defaults to this process's `PATH`.
DetectionOutcome detect_codex_cli(const std::optional<std::string>& cli_path_override,
                                  const core::Semver& minimum,
                                  const std::optional<std::string>& path = std::nullopt);

}  // namespace tavrin::adapters::codex

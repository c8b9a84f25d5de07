#pragma once

// The adapters' own `--version` probe: runs the program (10 s for the exit,
// standard input from the null device) and reads the first three-number
// version out of what it printed.

#include <filesystem>
#include <string_view>

#include "adapters/adapter_error.hpp"
#include "core/process_run.hpp"
#include "core/result.hpp"
#include "core/semver.hpp"

namespace tavrin::adapters {

/// The bounds of the probe: 10 s for the exit, then 500 ms per output pipe.
inline constexpr core::RunLimits kVersionProbeLimits{std::chrono::milliseconds(10'000),
                                                     std::chrono::milliseconds(500)};

/// Runs `path --version` within `kVersionProbeLimits` and parses its standard
/// output. Errors: DetectionFailed "Failed to run --version: {}" or
/// "{path} --version failed: {stderr}", or a version failure of
/// `parse_version_output`.
Result<core::Semver, AdapterError> probe_version(const std::filesystem::path& path);

/// The first match of `\d+\.\d+\.\d+` (any Unicode decimal digit) in `text`,
/// read as a semantic version. Errors (VersionParse): "Could not find version
/// number in output: {trimmed text}" and "Failed to parse version '{}': {}".
Result<core::Semver, AdapterError> parse_version_output(std::string_view text);

}  // namespace tavrin::adapters

#pragma once

// The installed Codex program's version, read from `codex --version`.

#include <string>
#include <string_view>

#include "adapters/adapter_error.hpp"
#include "core/result.hpp"
#include "core/semver.hpp"

namespace tavrin::adapters::codex {

/// Runs the program at `cli_path` with `--version` (no shell, the caller's
/// environment) and reads its version. Detection errors: "Failed to run
/// --version: {}" and "codex --version failed: {}" (its standard error).
Result<core::Semver, AdapterError> detect_codex_version(const std::string& cli_path);

/// The first `\d+\.\d+\.\d+` of `text` (any Unicode decimal digit) as a
/// semantic version. Version-parse errors: "Could not find version number in
/// output: {}" (the whole text) and "Failed to parse version '{}': {}".
Result<core::Semver, AdapterError> extract_semver(std::string_view text);

}  // namespace tavrin::adapters::codex

#pragma once

// The models the installed Codex program offers, from `codex debug models`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_error.hpp"
#include "adapters/adapter_types.hpp"
#include "core/result.hpp"

namespace tavrin::adapters::codex {

/// "Codex CLI not found. Install it with: npm install -g @openai/codex".
extern const std::string_view kCodexNotFound;

/// The models of a `codex debug models` document that Codex marks for
/// listing (visibility exactly "list", non-empty slug), in document order;
/// the display name defaults to the slug. Protocol "`codex debug models`
/// returned unparsable JSON: {}" when the text is not one such document.
Result<std::vector<ModelOption>, AdapterError> read_debug_models(std::string_view output);

/// Runs `<program> debug models` (the configured path as it is, else `codex`
/// on PATH: CliNotFound) with no input and reads its document. Spawn errors:
/// "`codex debug models` failed to start: {}", "`codex debug models` exited
/// with {status}: {trimmed stderr}".
Result<std::vector<ModelOption>, AdapterError> list_codex_models(
    const std::optional<std::string>& cli_path_override);

}  // namespace tavrin::adapters::codex

#pragma once

// What an agent process that ended in the middle of its work left open in a
// session log, and the rows that close it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/session_row.hpp"

namespace tavrin::engine::sessions {

class SessionWriter;

/// A prompt announced in a session log and never resolved.
struct UnresolvedPrompt {
  std::string prompt_id;
  core::PromptKind kind = core::PromptKind::Permission;
  friend bool operator==(const UnresolvedPrompt&, const UnresolvedPrompt&) = default;
};

/// The prompts of the log that were opened (`prompt_pending`) and not
/// resolved afterwards, in order of their first opening; the error is the
/// readable text of a failed read.
Result<std::vector<UnresolvedPrompt>, std::string> list_unresolved_prompts(
    const std::filesystem::path& log_path);

/// Closes, through `writer`, what the log at the writer's path left open: a
/// failed `tool_result` ("Session was interrupted") for every tool call
/// without a result, and a cancelled resolution ("session_interrupted") for
/// every pending permission and question prompt. Native plan prompts stay
/// open for the user. Returns how many rows it added.
Result<std::size_t, std::string> resolve_interrupted_session(SessionWriter& writer);

}  // namespace tavrin::engine::sessions

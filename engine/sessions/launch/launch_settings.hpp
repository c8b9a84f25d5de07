#pragma once

// How a launch settles a session's permission mode, collaboration mode and
// reasoning effort (request first, then the stored session, then the agent's
// launch defaults) and writes them back into the session record; and, for an
// assistant session, its system prompt and its attachments folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_types.hpp"
#include "adapters/registry.hpp"
#include "core/result.hpp"
#include "core/work_item.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine::sessions::launch {

/// The launch default when the adapter offers it (exact text), else none.
std::optional<std::string> valid_default_permission_mode(const std::optional<std::string>& launch_default,
                                                         const std::vector<std::string>& offered);

/// The mode, or "default".
std::string permission_mode_or_default(const std::optional<std::string>& mode);

/// The requested effort, else the work item's, else the launch default, else
/// "xhigh"; the work item takes it when it differs.
std::string resolve_reasoning_effort(core::WorkItemFull& work_item,
                                     const std::optional<std::string>& requested,
                                     const std::optional<std::string>& launch_default);

/// The requested mode, else the work item's, else the launch default,
/// checked for the agent of `registry` and stored in the work item (cleared when there is
/// none). A rejected mode is the validation error on `collaboration_mode` and
/// leaves the work item unchanged.
Result<std::optional<std::string>, SessionServiceError> resolve_collaboration_mode(
    const adapters::HarnessRegistry& registry, core::WorkItemFull& work_item,
    const std::optional<std::string>& requested, const std::optional<std::string>& launch_default,
    std::string_view agent_id);

/// An assistant's configured system prompt.
struct AssistantPromptSettings {
  enum class Mode { NotConfigured, Append, Replace };
  Mode mode = Mode::NotConfigured;
  /// Replace mode: the text that replaces the agent's own system prompt.
  std::string text;
  /// Replace mode: whether the append file is used as well.
  bool with_append_file = false;
};

/// The system prompt of a launch: a replacing text, a file appended to the
/// agent's own prompt, or both.
using AssistantPromptPlan = adapters::SystemPromptPlan;

/// The file `.tavrin/append.md` of an assistant folder.
std::filesystem::path assistant_append_file(const std::filesystem::path& assistant_dir);

/// The plan of an assistant session. Codex cannot replace its system prompt:
/// replace mode falls back to append mode there, with a warning line.
AssistantPromptPlan assistant_prompt_plan(const std::filesystem::path& assistant_dir,
                                          std::string_view agent_id, const AssistantPromptSettings& settings,
                                          bool append_file_in_use);

/// Creates `attachments` in `parent` (errors ignored) and gives it as the
/// extra folder of the agent; nothing without a parent folder.
std::vector<std::filesystem::path> ensure_assistant_attachments_dir(
    const std::optional<std::filesystem::path>& parent);

}  // namespace tavrin::engine::sessions::launch

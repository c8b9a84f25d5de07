#include "engine/sessions/launch/launch_settings.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "engine/sessions/launch/collaboration_mode.hpp"

namespace tavrin::engine::sessions::launch {

std::optional<std::string> valid_default_permission_mode(const std::optional<std::string>& launch_default,
                                                         const std::vector<std::string>& offered) {
  if (!launch_default) return std::nullopt;
  if (std::find(offered.begin(), offered.end(), *launch_default) == offered.end()) return std::nullopt;
  return launch_default;
}

std::string permission_mode_or_default(const std::optional<std::string>& mode) {
  return mode ? *mode : std::string("default");
}

std::string resolve_reasoning_effort(core::WorkItemFull& work_item,
                                     const std::optional<std::string>& requested,
                                     const std::optional<std::string>& launch_default) {
  std::string effort = requested                    ? *requested
                       : work_item.reasoning_effort ? *work_item.reasoning_effort
                       : launch_default             ? *launch_default
                                                    : std::string("xhigh");
  if (work_item.reasoning_effort != effort) work_item.reasoning_effort = effort;
  return effort;
}

Result<std::optional<std::string>, SessionServiceError> resolve_collaboration_mode(
    const adapters::HarnessRegistry& registry, core::WorkItemFull& work_item,
    const std::optional<std::string>& requested, const std::optional<std::string>& launch_default,
    std::string_view agent_id) {
  std::optional<std::string> mode = requested                      ? requested
                                    : work_item.collaboration_mode ? work_item.collaboration_mode
                                                                   : launch_default;
  if (!mode) {
    work_item.collaboration_mode.reset();
    return std::optional<std::string>();
  }
  if (auto valid = validate_collaboration_mode(registry, agent_id, mode); !valid)
    return unexpected(SessionServiceError::validation("collaboration_mode", valid.error()));
  work_item.collaboration_mode = mode;
  return mode;
}

std::filesystem::path assistant_append_file(const std::filesystem::path& assistant_dir) {
  return assistant_dir / ".tavrin" / "append.md";
}

AssistantPromptPlan assistant_prompt_plan(const std::filesystem::path& assistant_dir,
                                          std::string_view agent_id, const AssistantPromptSettings& settings,
                                          bool append_file_in_use) {
  std::optional<std::filesystem::path> append_file;
  if (append_file_in_use) append_file = assistant_append_file(assistant_dir);
  AssistantPromptSettings effective = settings;
  if (agent_id == "codex" && effective.mode == AssistantPromptSettings::Mode::Replace) {
    log::warn(
        "tavrin_engine::services::session_lifecycle",
        "Codex assistant configured for Replace mode; system_prompt is ignored by Codex CLI, falling back to "
        "Append");
    effective.mode = AssistantPromptSettings::Mode::Append;
  }
  switch (effective.mode) {
    case AssistantPromptSettings::Mode::NotConfigured:
      return {};
    case AssistantPromptSettings::Mode::Append:
      return {std::nullopt, append_file, append_file.has_value()};
    case AssistantPromptSettings::Mode::Replace:
      return {effective.text, effective.with_append_file ? append_file : std::nullopt, false};
  }
  return {};
}

std::vector<std::filesystem::path> ensure_assistant_attachments_dir(
    const std::optional<std::filesystem::path>& parent) {
  if (!parent || parent->empty()) return {};
  const std::filesystem::path dir = *parent / "attachments";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return {dir};
}

}  // namespace tavrin::engine::sessions::launch

#pragma once

// The prompt rows the output reader writes for what agents ask through their
// adapters: permission requests, questions, native plans, and the prompts of
// the agents' own question tools.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_event.hpp"
#include "core/json_value.hpp"
#include "core/session_row.hpp"

namespace tavrin::engine::prompts {

/// The payload of a permission prompt: `permission_id`, `tool_name`,
/// `description` and, when the details are an object, `details`.
nlohmann::json adapter_permission_payload(const std::string& permission_id, const std::string& tool_name,
                                          const std::string& description,
                                          const std::optional<core::JsonValue>& details);

/// The payload of a question prompt: the first question on top, every
/// question under "questions", then "auto_resolution_ms" (null when absent)
/// and "contains_secret_question".
nlohmann::json adapter_question_payload(const std::string& prompt_id,
                                        const std::vector<adapters::CodexUserInputQuestion>& questions,
                                        std::optional<std::uint64_t> auto_resolution_ms);

/// A `prompt_pending` row (fresh id, current time).
core::SessionRow prompt_pending_row(std::string prompt_id, core::PromptKind kind, core::PromptSource source,
                                    core::JsonValue payload);

/// A `prompt_resolved` row (fresh id, current time).
core::SessionRow prompt_resolved_row(std::string prompt_id, core::PromptKind kind,
                                     core::PromptResolution status,
                                     std::optional<std::string> cancelled_reason = std::nullopt);

/// The plan prompt of a native plan: the plan id is the prompt id and the
/// payload's `permission_id`; tool "CodexPlan", status "pending", details
/// with the plan text and `planSource` "codex".
core::SessionRow build_native_plan_prompt_row(const std::string& plan_id, const std::string& plan_text);

}  // namespace tavrin::engine::prompts

#include "engine/prompts/adapter_prompts.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tavrin::engine::prompts {

namespace {

std::optional<std::vector<core::QuestionOption>> options_of(
    const adapters::CodexUserInputQuestion& question) {
  if (question.options.empty()) return std::nullopt;
  std::vector<core::QuestionOption> options;
  for (const auto& option : question.options) {
    core::QuestionOption converted;
    converted.label = option.label;
    converted.value = option.label;
    if (!option.description.empty()) converted.description = option.description;
    options.push_back(std::move(converted));
  }
  return options;
}

std::optional<std::string> header_of(const adapters::CodexUserInputQuestion& question) {
  if (question.header.empty()) return std::nullopt;
  return question.header;
}

}  // namespace

nlohmann::json adapter_permission_payload(const std::string& permission_id, const std::string& tool_name,
                                          const std::string& description,
                                          const std::optional<core::JsonValue>& details) {
  core::PermissionPayload payload;
  payload.permission_id = permission_id;
  payload.tool_name = tool_name;
  payload.description = description;
  if (details && (*details)->is_object()) {
    core::JsonMap map;
    for (auto it = (*details)->begin(); it != (*details)->end(); ++it)
      map.emplace(it.key(), core::JsonValue(it.value()));
    payload.details = std::move(map);
  }
  nlohmann::json value = payload.serialize();
  // A raised prompt has no status yet.
  value.erase("status");
  return value;
}

nlohmann::json adapter_question_payload(const std::string& prompt_id,
                                        const std::vector<adapters::CodexUserInputQuestion>& questions,
                                        std::optional<std::uint64_t> auto_resolution_ms) {
  const auto& first = questions.front();
  core::QuestionPayload payload;
  payload.question_id = prompt_id;
  payload.text = first.question;
  payload.options = options_of(first);
  payload.allow_freeform = first.is_other;
  payload.header = header_of(first);
  payload.multi_select = false;
  payload.answered = false;
  std::vector<core::QuestionItemPayload> items;
  for (const auto& question : questions) {
    core::QuestionItemPayload item;
    item.text = question.question;
    item.options = options_of(question);
    item.allow_freeform = question.is_other;
    item.header = header_of(question);
    item.multi_select = false;
    items.push_back(std::move(item));
  }
  payload.questions = std::move(items);
  nlohmann::json value = payload.to_value();
  value["auto_resolution_ms"] = auto_resolution_ms ? nlohmann::json(*auto_resolution_ms) : nlohmann::json();
  value["contains_secret_question"] =
      std::any_of(questions.begin(), questions.end(), [](const auto& q) { return q.is_secret; });
  return value;
}

core::SessionRow prompt_pending_row(std::string prompt_id, core::PromptKind kind, core::PromptSource source,
                                    core::JsonValue payload) {
  core::PromptPendingContent content;
  content.prompt_id = std::move(prompt_id);
  content.prompt_kind = kind;
  content.source = source;
  content.payload = std::move(payload);
  return core::SessionRow::make(core::RowType::PromptPending, std::move(content));
}

core::SessionRow prompt_resolved_row(std::string prompt_id, core::PromptKind kind,
                                     core::PromptResolution status,
                                     std::optional<std::string> cancelled_reason) {
  core::PromptResolvedContent content;
  content.prompt_id = std::move(prompt_id);
  content.prompt_kind = kind;
  content.status = status;
  content.cancelled_reason = std::move(cancelled_reason);
  return core::SessionRow::make(core::RowType::PromptResolved, std::move(content));
}

core::SessionRow build_native_plan_prompt_row(const std::string& plan_id, const std::string& plan_text) {
  nlohmann::json payload = {{"permission_id", plan_id},
                            {"tool_name", "CodexPlan"},
                            {"description", "Codex has written a plan and is ready for your review."},
                            {"status", "pending"},
                            {"details", {{"plan", plan_text}, {"planSource", "codex"}}}};
  return prompt_pending_row(plan_id, core::PromptKind::Plan, core::PromptSource::Adapter,
                            core::JsonValue(std::move(payload)));
}

}  // namespace tavrin::engine::prompts

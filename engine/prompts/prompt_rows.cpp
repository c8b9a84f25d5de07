#include "engine/prompts/prompt_rows.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/prompts/prompt_response_error.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::engine::prompts {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::prompt_shadow_emit";

}  // namespace

Result<std::pair<nlohmann::json, std::uint64_t>, std::string> persist_mcp_prompt_row(
    AppContext& ctx, const core::Uuid& work_item_id, core::SessionRow row) {
  const std::string id = work_item_id.to_string();
  const std::string_view kind_word = row.type == core::RowType::PromptPending ? "pending" : "resolved";
  std::optional<std::string> session_path;
  std::optional<std::uint64_t> generation;
  if (auto item = ctx.work_items->get(work_item_id); item && item->agent()) {
    generation = item->context_generation();
    session_path = item->session_path();
  }
  std::uint64_t sequence = 0;
  if (session_path) {
    // A writer of its own on the log file: it takes the session's write lock
    // and draws from the session's counter, so the row is ordered with the
    // rows of a running agent.
    auto writer = engine::sessions::SessionWriter::open(id, std::filesystem::path(*session_path),
                                                        ctx.sequence_manager, ctx.session_log);
    if (!writer) {
      log::warn(kLogTarget, "emit_prompt_{} open temp writer failed for {}: {}", kind_word, id,
                writer.error().display());
      return unexpected(writer.error().display());
    }
    auto appended = writer->append(std::move(row));
    if (!appended) {
      log::warn(kLogTarget, "emit_prompt_{} temp writer failed for {}: {}", kind_word, id,
                appended.error().display());
      return unexpected(appended.error().display());
    }
    sequence = appended->sequence;
    row = std::move(appended->row);
  } else {
    sequence = ctx.sequence_manager ? ctx.sequence_manager->next_sequence(id) : 0;
    row.sequence = sequence;
  }
  nlohmann::json value = row.to_value();
  (void)ctx.dispatcher->dispatch_with_generation(
      generation, EngineEvent(SessionEvent{SessionEventKind::Message, work_item_id, value}));
  return std::pair{std::move(value), sequence};
}

std::optional<nlohmann::json> persist_prompt_row(AppContext& ctx, const core::Uuid& work_item_id,
                                                 core::SessionRow row) {
  const std::string id = work_item_id.to_string();
  const std::string_view kind_word = row.type == core::RowType::PromptPending ? "pending" : "resolved";
  std::optional<std::string> session_path;
  std::optional<std::uint64_t> generation;
  if (auto item = ctx.work_items->get(work_item_id); item && item->agent()) {
    generation = item->context_generation();
    session_path = item->session_path();
  }
  // The texts say "resolution" for pending rows too.
  auto failed = [&](std::string text) {
    log::warn(kLogTarget, "emit_prompt_{} persist failed for {}: {}", kind_word, id,
              PromptResponseError::persist_failed(std::move(text)).display());
    return std::nullopt;
  };
  if (session_path) {
    // Opened for this one append; it shares the session's write lock and
    // sequence with the running agent's writer.
    auto writer = engine::sessions::SessionWriter::open(id, std::filesystem::path(*session_path),
                                                        ctx.sequence_manager, ctx.session_log);
    if (!writer) return failed("Failed to open resolution JSONL: " + writer.error().display());
    auto appended = writer->append(std::move(row));
    if (!appended) return failed("Failed to write resolution to JSONL: " + appended.error().display());
    row = std::move(appended->row);
  } else {
    log::warn("tavrin_engine::respond_to_permission",
              "Resolution for work item {} has no live writer and no session path; skipping JSONL persist",
              id);
    row.sequence = ctx.sequence_manager ? ctx.sequence_manager->next_sequence(id) : 0;
  }
  nlohmann::json value = row.to_value();
  (void)ctx.dispatcher->dispatch_with_generation(
      generation, EngineEvent(SessionEvent{SessionEventKind::Message, work_item_id, value}));
  return value;
}

void emit_prompt_resolved(AppContext& ctx, const core::Uuid& work_item_id, std::string prompt_id,
                          core::PromptKind kind, core::PromptResolution status,
                          std::optional<std::string> cancelled_reason,
                          std::optional<std::string> resolved_by_id,
                          std::optional<std::string> resolved_by_name) {
  core::PromptResolvedContent content;
  content.prompt_id = std::move(prompt_id);
  content.prompt_kind = kind;
  content.status = status;
  content.cancelled_reason = std::move(cancelled_reason);
  content.resolved_by_id = std::move(resolved_by_id);
  content.resolved_by_name = std::move(resolved_by_name);
  (void)persist_prompt_row(ctx, work_item_id,
                           core::SessionRow::make(core::RowType::PromptResolved, std::move(content)));
}

}  // namespace tavrin::engine::prompts

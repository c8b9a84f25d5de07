#include "engine/services/prompt_rows.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/storage/line_file.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/sequence_manager.hpp"

namespace tavrin::engine::services {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::prompt_shadow_emit";

}  // namespace

Result<std::pair<nlohmann::json, std::uint64_t>, std::string> persist_mcp_prompt_row(
    AppContext& ctx, const core::Uuid& work_item_id, SessionRow row) {
  const std::string id = work_item_id.to_string();
  const std::string_view kind_word = row.type == RowType::PromptPending ? "pending" : "resolved";
  std::optional<std::string> session_path;
  if (auto item = ctx.work_items->get(work_item_id)) {
    if (item->agent()) session_path = item->session_path();
  }
  row.sequence = ctx.sequence_manager ? ctx.sequence_manager->next_sequence(id) : 0;
  if (session_path) {
    auto file = core::storage::JsonlFile::open(std::filesystem::path(*session_path));
    if (!file) {
      log::warn(kLogTarget, "emit_prompt_{} open temp writer failed for {}: {}", kind_word, id,
                file.error().display());
      return unexpected(file.error().display());
    }
    if (auto appended = file->append_line(core::write_json(row)); !appended) {
      log::warn(kLogTarget, "emit_prompt_{} temp writer failed for {}: {}", kind_word, id,
                appended.error().display());
      return unexpected(appended.error().display());
    }
  }
  nlohmann::json value = row.to_value();
  (void)ctx.dispatcher->dispatch(EngineEvent(SessionEvent{SessionEventKind::Message, work_item_id, value}));
  return std::pair{std::move(value), *row.sequence};
}

void emit_prompt_resolved(AppContext& ctx, const core::Uuid& work_item_id, std::string prompt_id,
                          PromptKind kind, PromptResolution status,
                          std::optional<std::string> cancelled_reason) {
  PromptResolvedContent content;
  content.prompt_id = std::move(prompt_id);
  content.prompt_kind = kind;
  content.status = status;
  content.cancelled_reason = std::move(cancelled_reason);
  (void)persist_mcp_prompt_row(ctx, work_item_id,
                               SessionRow::make(RowType::PromptResolved, std::move(content)));
}

}  // namespace tavrin::engine::services

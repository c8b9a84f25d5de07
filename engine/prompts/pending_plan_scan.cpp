#include "engine/prompts/pending_plan_scan.hpp"

#include <map>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/core_error.hpp"
#include "core/log.hpp"
#include "core/storage/line_file.hpp"
#include "engine/app_context.hpp"

namespace tavrin::engine::prompts {

Result<std::vector<PendingPlanPrompt>, std::string> scan_pending_plan_prompts(
    const std::filesystem::path& log_path) {
  auto rows = core::storage::read_jsonl_tail(log_path, kPendingPlanScanRows);
  if (!rows) return unexpected(core::CoreError::io(std::move(rows.error())).display());

  struct Resolved {};
  std::map<std::string, std::variant<PendingPlanPrompt, Resolved>> prompts;
  std::vector<std::string> announced;
  std::optional<std::string> latest;
  for (const nlohmann::json& row : *rows) {
    if (!row.is_object()) continue;
    auto type = row.find("type");
    if (type == row.end() || !type->is_string()) continue;
    const std::string& type_text = type->get_ref<const std::string&>();
    const bool pending = type_text == "prompt_pending";
    if (!pending && type_text != "prompt_resolved") continue;
    latest.reset();
    auto content = row.find("content");
    if (content == row.end() || !content->is_object()) continue;
    auto id = content->find("prompt_id");
    auto kind = content->find("prompt_kind");
    if (id == content->end() || !id->is_string() || kind == content->end() || *kind != "plan") continue;
    const std::string prompt_id = id->get<std::string>();
    if (pending) {
      latest = prompt_id;
      PendingPlanPrompt prompt;
      prompt.prompt_id = prompt_id;
      prompt.row = row;
      if (auto sequence = row.find("sequence"); sequence != row.end() && sequence->is_number_unsigned())
        prompt.sequence = sequence->get<std::uint64_t>();
      prompts.insert_or_assign(prompt_id, std::move(prompt));
      announced.push_back(prompt_id);
    } else {
      prompts.insert_or_assign(prompt_id, Resolved{});
    }
  }

  std::vector<PendingPlanPrompt> result;
  for (const std::string& prompt_id : announced) {
    auto it = prompts.find(prompt_id);
    if (it == prompts.end()) continue;
    if (auto* prompt = std::get_if<PendingPlanPrompt>(&it->second)) {
      prompt->is_latest = latest == prompt_id;
      result.push_back(std::move(*prompt));
    }
    prompts.erase(it);
  }
  return result;
}

std::vector<PendingPlanPrompt> pending_plan_details(AppContext& ctx, const core::Uuid& work_item_id) {
  auto item = ctx.work_items->get(work_item_id);
  if (!item) return {};
  const core::AgentBinding* agent = item->agent();
  if (!agent || agent->agent_id != "codex" || !agent->session_path) return {};
  auto scanned = scan_pending_plan_prompts(std::filesystem::path(*agent->session_path));
  if (!scanned) {
    log::warn("tavrin_engine::prompt_shadow_emit", "pending_plan_details scan failed for {}: {}",
              work_item_id.to_string(), scanned.error());
    return {};
  }
  return std::move(*scanned);
}

}  // namespace tavrin::engine::prompts

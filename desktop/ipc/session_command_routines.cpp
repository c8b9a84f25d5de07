#include "desktop/ipc/session_command_routines.hpp"

#include <sys/stat.h>

#include <variant>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/sessions/session_service_error.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::desktop::ipc {

Result<std::optional<SessionLogLocation>, CommandError> resolve_session_log(engine::AppContext& ctx,
                                                                            const core::Uuid& id,
                                                                            const std::string& text_id) {
  auto loaded = ctx.work_items->load(id);
  if (!loaded)
    return unexpected(CommandError::from_session_error(
        engine::sessions::SessionServiceError::from_core_error(loaded.error())));
  if (std::holds_alternative<core::AutomatedKind>(loaded->kind))
    return unexpected(CommandError::not_found("session", text_id));
  std::optional<std::string> path = loaded->session_path();
  if (!path) return std::optional<SessionLogLocation>();
  struct stat metadata {};
  if (::stat(path->c_str(), &metadata) != 0) return std::optional<SessionLogLocation>();
  return std::optional(SessionLogLocation{std::move(*path), loaded->context_generation()});
}

bool turn_completed_while_paused(const core::WorkItemFull& item) {
  const core::AgentBinding* agent = item.agent();
  if (!agent) return false;
  auto it = agent->harness_state.metadata.find("tavrin_turn_completed_while_paused");
  return it != agent->harness_state.metadata.end() && *it->second == nlohmann::json(true);
}

std::optional<std::string_view> image_mime_type_for_name(std::string_view name) {
  if (name.size() < 4) return std::nullopt;
  const std::string lower = core::ascii_lower(name);
  const std::string_view last4 = std::string_view(lower).substr(lower.size() - 4);
  if (last4 == ".png") return "image/png";
  if (last4 == ".jpg") return "image/jpeg";
  if (last4 == ".gif") return "image/gif";
  if (last4 == ".bmp") return "image/bmp";
  if (lower.size() >= 5) {
    const std::string_view last5 = std::string_view(lower).substr(lower.size() - 5);
    if (last5 == ".jpeg") return "image/jpeg";
    if (last5 == ".webp") return "image/webp";
  }
  return std::nullopt;
}

}  // namespace tavrin::desktop::ipc

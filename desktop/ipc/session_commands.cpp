#include "desktop/ipc/session_commands.hpp"

#include <nlohmann/json.hpp>

#include "engine/app_context.hpp"
#include "engine/sessions/session_service.hpp"

namespace tavrin::desktop::ipc {

Result<core::Uuid, CommandError> parse_work_item_id(const std::string& work_item_id) {
  auto id = core::Uuid::parse(work_item_id);
  if (!id) return unexpected(CommandError::validation("work_item_id", "Invalid UUID format"));
  return *id;
}

Result<nlohmann::json, CommandError> set_reasoning_effort(AppState& state, const std::string& work_item_id,
                                                          const std::string& reasoning_effort) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  // The effort change uses none of the loopback server's registries, and
  // without the reader's handle it waits on the agent process itself.
  engine::sessions::SessionService(state.context).set_reasoning_effort(*id, reasoning_effort);
  return nlohmann::json(nullptr);
}

}  // namespace tavrin::desktop::ipc

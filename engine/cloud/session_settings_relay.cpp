#include "engine/cloud/session_settings_relay.hpp"

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/cloud/pushable_work_items.hpp"
#include "engine/cloud/relay_connection.hpp"

namespace tavrin::engine::cloud {

std::string session_settings_message(const SessionSettingsSnapshot& snapshot) {
  nlohmann::ordered_json message;
  message["type"] = "session_settings";
  message["session_id"] = snapshot.session_id;
  message["agent_id"] = snapshot.agent_id;
  nlohmann::json models = nlohmann::json::array();
  for (const auto& model : agents::read_models_cache(snapshot.agent_id)) {
    models.push_back(
        {{"value", model.value},
         {"display_name", model.display_name},
         {"description", model.description ? nlohmann::json(*model.description) : nlohmann::json()}});
  }
  message["models"] = std::move(models);
  message["current_model"] =
      snapshot.current_model ? nlohmann::json(*snapshot.current_model) : nlohmann::json();
  message["permission_mode"] = snapshot.permission_mode;
  if (snapshot.collaboration_mode) message["collaboration_mode"] = *snapshot.collaboration_mode;
  if (snapshot.thinking_enabled)
    message["thinking_enabled"] = *snapshot.thinking_enabled;
  else if (snapshot.thinking_null_when_unknown)
    message["thinking_enabled"] = nullptr;
  message["reasoning_effort"] = snapshot.reasoning_effort;
  if (snapshot.status) message["status"] = *snapshot.status;
  if (snapshot.mcp_servers) {
    nlohmann::json servers = nlohmann::json::array();
    for (const auto& [name, status] : *snapshot.mcp_servers)
      servers.push_back({{"name", name}, {"status", status}});
    message["mcp_servers"] = std::move(servers);
  }
  message["supports_composer_context"] = true;
  message["supports_steer_attachments"] = true;
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_session_settings_to_relay(const PushableWorkItems* published, SharedRelayConnection& relay,
                                    const SessionSettingsSnapshot& snapshot) {
  if (published && !published->contains(snapshot.session_id)) return;
  std::string frame = session_settings_message(snapshot);
  core::LockGuard guard = relay.lock->read();
  if (auto sent = relay.connection.send_raw(std::move(frame)); !sent)
    log::warn("tavrin_engine::services::session_service", "Failed to send session_settings to relay: {}",
              sent.error());
}

}  // namespace tavrin::engine::cloud

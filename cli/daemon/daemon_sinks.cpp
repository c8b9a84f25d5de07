#include "cli/daemon/daemon_sinks.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/session_stream_mode.hpp"

namespace tavrin::cli::daemon {

namespace {
constexpr std::string_view kTarget = "tavrin::daemon";
}

void DaemonSessionEventSink::models(const core::Uuid& session_id, const nlohmann::json& models) {
  log::info(kTarget, "Agent models discovered work_item_id={} count={}", session_id.to_string(),
            models.is_array() ? models.size() : 0);
}

void DaemonSessionEventSink::slash_commands(const core::Uuid& session_id, const nlohmann::json& commands,
                                            const std::string& working_directory) {
  log::info(kTarget, "Slash commands discovered work_item_id={} count={} working_directory={}",
            session_id.to_string(), commands.is_array() ? commands.size() : 0, working_directory);
}

void DaemonSessionEventSink::mcp_status(const core::Uuid& session_id, const nlohmann::json& servers) {
  bool healthy = servers.is_array();
  if (healthy) {
    for (const auto& server : servers) {
      if (!server.is_object() || server.value("status", "") != "connected") healthy = false;
    }
  }
  if (healthy) {
    log::info(kTarget, "MCP servers reported healthy work_item_id={}", session_id.to_string());
  } else {
    log::warn(kTarget, "MCP servers not connected work_item_id={}", session_id.to_string());
  }
}

void DaemonSessionEventSink::tray_attention() {
  log::debug(kTarget, "Tray attention changed (no-op in daemon)");
}

DaemonRelayEventSink::DaemonRelayEventSink(std::shared_ptr<engine::cloud::CloudLinkState> link,
                                           std::shared_ptr<engine::cloud::EncryptionManager> encryption,
                                           engine::SharedWorkItemCache cache)
    : link_(std::move(link)),
      encryption_(std::move(encryption)),
      stream_modes_(std::make_shared<engine::cloud::StreamModeTable>()),
      cache_(std::move(cache)) {}

void DaemonRelayEventSink::attach_cache(engine::SharedWorkItemCache cache) {
  std::lock_guard lock(mutex_);
  cache_ = std::move(cache);
}

Result<void, engine::EmitError> DaemonRelayEventSink::emit(engine::EngineEvent event) {
  return emit_with_generation(std::move(event), std::nullopt);
}

Result<void, engine::EmitError> DaemonRelayEventSink::emit_with_generation(
    engine::EngineEvent event, std::optional<std::uint64_t> generation) {
  if (!accepts(event)) return {};
  // Offline there is nobody to tell; the session log keeps the record.
  if (!link_->connection || !link_->connection->connection.connected()) return {};
  engine::SharedWorkItemCache cache;
  {
    std::lock_guard lock(mutex_);
    cache = cache_;
  }
  engine::cloud::CloudDispatchInputs inputs{std::move(event), generation,    std::nullopt, link_,
                                            encryption_,      stream_modes_, nullptr,      std::move(cache)};
  auto sent = engine::cloud::dispatch_to_cloud(std::move(inputs));
  if (!sent) return unexpected(engine::EmitError{sent.error().display()});
  return {};
}

}  // namespace tavrin::cli::daemon

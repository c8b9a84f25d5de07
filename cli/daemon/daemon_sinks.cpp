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

DaemonRelayEventSink::DaemonRelayEventSink(std::shared_ptr<engine::cloud::CloudLinkState> link,
                                           std::shared_ptr<engine::cloud::EncryptionManager> encryption,
                                           engine::work_items::SharedWorkItemCache cache)
    : link_(std::move(link)),
      encryption_(std::move(encryption)),
      stream_modes_(std::make_shared<engine::cloud::StreamModeTable>()),
      cache_(std::move(cache)) {}

void DaemonRelayEventSink::attach_cache(engine::work_items::SharedWorkItemCache cache) {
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
  engine::work_items::SharedWorkItemCache cache;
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

#pragma once

// The daemon's objects behind the engine's event and notification outlets.
// With no window, what the desktop shows becomes a log line, and what remote
// watchers follow goes to the relay.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/uuid.hpp"
#include "engine/cloud/cloud_dispatch.hpp"
#include "engine/dispatcher.hpp"
#include "engine/lsp/ide_event_publisher.hpp"
#include "engine/lsp/lsp_service.hpp"
#include "engine/services/launch_request.hpp"
#include "engine/tasks/task_runner.hpp"

namespace tavrin::engine::cloud {
class EncryptionManager;
}

namespace tavrin::cli::daemon {

/// Session notices the desktop shows; the daemon logs them.
class DaemonSessionEventSink : public engine::services::SessionEventSink {
 public:
  void models(const core::Uuid& session_id, const nlohmann::json& models) override;
  void slash_commands(const core::Uuid& session_id, const nlohmann::json& commands,
                      const std::string& working_directory) override;
  /// "MCP servers reported healthy" when every server is connected, else
  /// "MCP servers not connected".
  void mcp_status(const core::Uuid& session_id, const nlohmann::json& servers) override;
  void tray_attention() override;
};

/// Engine events for the relay: the cloud accept rule decides, and the cloud
/// dispatch sends while the relay link is up; offline, events are dropped.
class DaemonRelayEventSink : public engine::EventSink {
 public:
  DaemonRelayEventSink(std::shared_ptr<engine::cloud::CloudLinkState> link,
                       std::shared_ptr<engine::cloud::EncryptionManager> encryption,
                       engine::SharedWorkItemCache cache);

  /// The engine's work-item cache, once the context that owns it exists.
  void attach_cache(engine::SharedWorkItemCache cache);

  Result<void, engine::EmitError> emit(engine::EngineEvent event) override;
  Result<void, engine::EmitError> emit_with_generation(engine::EngineEvent event,
                                                       std::optional<std::uint64_t> generation) override;

 private:
  std::shared_ptr<engine::cloud::CloudLinkState> link_;
  std::shared_ptr<engine::cloud::EncryptionManager> encryption_;
  std::shared_ptr<engine::cloud::StreamModeTable> stream_modes_;
  std::mutex mutex_;
  engine::SharedWorkItemCache cache_;
};

/// Language-server events, published to remote watchers.
class CliLspSink : public engine::lsp::LspEventSink {
 public:
  explicit CliLspSink(std::shared_ptr<engine::lsp::IdeEventPublisher> publisher)
      : publisher_(std::move(publisher)) {}

 private:
  std::shared_ptr<engine::lsp::IdeEventPublisher> publisher_;
};

/// Task events, coalesced for remote watchers.
class CliTaskSink : public engine::tasks::TaskEventSink {
 public:
  static constexpr std::chrono::seconds kDrainLimit{2};

  explicit CliTaskSink(std::shared_ptr<engine::lsp::IdeEventPublisher> publisher)
      : publisher_(std::move(publisher)), stream_(std::make_shared<engine::tasks::TaskStreamSink>()) {}

  /// Drains the task stream coalescer within 2 s; true when confirmed.
  bool drain() { return stream_->drain(kDrainLimit); }

 private:
  std::shared_ptr<engine::lsp::IdeEventPublisher> publisher_;
  std::shared_ptr<engine::tasks::TaskStreamSink> stream_;
};

}  // namespace tavrin::cli::daemon

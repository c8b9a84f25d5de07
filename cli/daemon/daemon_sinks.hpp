#pragma once

// The daemon's objects behind the engine's event and notification outlets.
// With no window, what the desktop shows becomes a log line, and what remote
// watchers follow goes to the relay.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/host_ops/cli_lsp_sink.hpp"
#include "cli/daemon/host_ops/cli_session_event_sink.hpp"
#include "cli/daemon/host_ops/cli_task_sink.hpp"
#include "core/uuid.hpp"
#include "engine/cloud/cloud_dispatch.hpp"
#include "engine/dispatcher.hpp"
#include "engine/lsp/ide_event_publisher.hpp"
#include "engine/lsp/lsp_service.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/tasks/task_runner.hpp"

namespace tavrin::engine::cloud {
class EncryptionManager;
}

namespace tavrin::cli::daemon {

/// Engine events for the relay: the cloud accept rule decides, and the cloud
/// dispatch sends while the relay link is up; offline, events are dropped.
class DaemonRelayEventSink : public engine::EventSink {
 public:
  DaemonRelayEventSink(std::shared_ptr<engine::cloud::CloudLinkState> link,
                       std::shared_ptr<engine::cloud::EncryptionManager> encryption,
                       engine::work_items::SharedWorkItemCache cache);

  /// The engine's work-item cache, once the context that owns it exists.
  void attach_cache(engine::work_items::SharedWorkItemCache cache);

  Result<void, engine::EmitError> emit(engine::EngineEvent event) override;
  Result<void, engine::EmitError> emit_with_generation(engine::EngineEvent event,
                                                       std::optional<std::uint64_t> generation) override;

 private:
  std::shared_ptr<engine::cloud::CloudLinkState> link_;
  std::shared_ptr<engine::cloud::EncryptionManager> encryption_;
  std::shared_ptr<engine::cloud::StreamModeTable> stream_modes_;
  std::mutex mutex_;
  engine::work_items::SharedWorkItemCache cache_;
};

}  // namespace tavrin::cli::daemon

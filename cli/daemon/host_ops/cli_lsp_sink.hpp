#pragma once

// The daemon's language-server event sink: each report becomes a log line,
// and diagnostics and server states also reach the remote editors that watch
// this host's documents.

#include <memory>

#include "engine/lsp/ide_event_publisher.hpp"
#include "engine/lsp/lsp_service.hpp"

namespace tavrin::cli::daemon {

class CliLspSink final : public engine::lsp::LspEventSink {
 public:
  explicit CliLspSink(std::shared_ptr<engine::lsp::IdeEventPublisher> publisher)
      : publisher_(std::move(publisher)) {}

  /// DEBUG "LSP diagnostics published"; publishes `lsp_diagnostics` when the path is watched.
  void diagnostics_published(std::string path, std::optional<std::int32_t> version,
                             std::vector<engine::lsp::LspDiagnostic> diagnostics) override;
  /// WARN (Crashed) or INFO "LSP server state changed"; publishes
  /// `lsp_server_state` when any document is watched.
  void server_state_changed(std::string language_id, engine::lsp::LspServerState state,
                            std::optional<std::string> error) override;
  /// As `server_state_changed`; the workspace is not used.
  void server_state_changed_in(std::string workspace, std::string language_id,
                               engine::lsp::LspServerState state, std::optional<std::string> error) override;

 private:
  std::shared_ptr<engine::lsp::IdeEventPublisher> publisher_;
};

}  // namespace tavrin::cli::daemon

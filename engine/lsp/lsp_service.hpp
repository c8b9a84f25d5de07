#pragma once

// The host's language servers, keyed by workspace root and language. Starting
// servers and routing their traffic come with the language-server client; a
// host built now has the service with no running server, which it shuts down
// in order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/lsp/java_tools.hpp"
#include "engine/lsp/lsp_types.hpp"
#include "engine/managed_tools/managed_install.hpp"

namespace tavrin::engine::lsp {

/// Where the service reports diagnostics and server state.
class LspEventSink {
 public:
  virtual ~LspEventSink() = default;

  /// A document's diagnostics, replacing the ones it had.
  virtual void diagnostics_published(std::string path, std::optional<std::int32_t> version,
                                     std::vector<LspDiagnostic> diagnostics) = 0;
  /// A language's server changed its state.
  virtual void server_state_changed(std::string language_id, LspServerState state,
                                    std::optional<std::string> error) = 0;
  /// As `server_state_changed`, from a caller that also names the workspace.
  virtual void server_state_changed_in(std::string workspace, std::string language_id, LspServerState state,
                                       std::optional<std::string> error) = 0;
};

class LspService {
 public:
  /// The service's folder is `cache/lsp` under the data root `root`; it
  /// holds the Java tools' managed install. Nothing is downloaded here.
  LspService(std::shared_ptr<LspEventSink> sink, const std::filesystem::path& root)
      : sink_(std::move(sink)),
        folder_(root / "cache" / "lsp"),
        java_tools_(std::make_shared<managed_tools::ManagedInstall>(folder_, managed_java_tools(),
                                                                    kJavaToolsDownloadTimeout)) {}

  /// `cache/lsp` under the data root.
  const std::filesystem::path& folder() const { return folder_; }
  /// The JDT language server and the Java debug plug-in.
  const std::shared_ptr<managed_tools::ManagedInstall>& java_tools() const { return java_tools_; }

  /// Refuses new servers from now on and stops every running server, one
  /// after another.
  void shutdown_all() { shutting_down_ = true; }
  bool shutting_down() const { return shutting_down_; }
  /// The number of running servers.
  std::size_t running_count() const { return 0; }

 private:
  std::shared_ptr<LspEventSink> sink_;
  std::filesystem::path folder_;
  std::shared_ptr<managed_tools::ManagedInstall> java_tools_;
  bool shutting_down_ = false;
};

}  // namespace tavrin::engine::lsp

#pragma once

// The host's language servers, keyed by workspace root and language. Starting
// servers and routing their traffic come with the language-server client; a
// host built now has the service with no running server, which it shuts down
// in order.

#include <filesystem>
#include <memory>

namespace tavrin::engine::lsp {

/// Where the service reports diagnostics and server state.
class LspEventSink {
 public:
  virtual ~LspEventSink() = default;
};

class LspService {
 public:
  /// `root` holds the servers' cache folder.
  LspService(std::shared_ptr<LspEventSink> sink, std::filesystem::path root)
      : sink_(std::move(sink)), root_(std::move(root)) {}

  /// Refuses new servers from now on and stops every running server, one
  /// after another.
  void shutdown_all() { shutting_down_ = true; }
  bool shutting_down() const { return shutting_down_; }
  /// The number of running servers.
  std::size_t running_count() const { return 0; }

 private:
  std::shared_ptr<LspEventSink> sink_;
  std::filesystem::path root_;
  bool shutting_down_ = false;
};

}  // namespace tavrin::engine::lsp

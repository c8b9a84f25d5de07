#pragma once

// Update checks of the Codex command-line program. The checks themselves come
// with the harness update subsystem; construction gathers the persisted state,
// the release endpoint and the HTTP client settings, and holds a weak
// reference to the shared status map of the other harnesses.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "engine/harnesses/harness_update_status.hpp"
#include "engine/host/http_client_settings.hpp"

namespace tavrin::engine::harnesses {

/// The status map of every harness but Codex, shared under its own lock.
struct SharedHarnessUpdateStatuses {
  mutable std::shared_mutex mutex;
  HarnessUpdateStatusMap statuses;
};

class CodexUpdateService {
 public:
  static constexpr std::string_view kReleaseEndpoint = "/repos/openai/codex/releases/latest";

  CodexUpdateService(std::filesystem::path root, std::filesystem::path agents_file,
                     std::optional<PersistedCodexUpdateCache> state, engine::host::HttpClientSettings client);

  /// The persisted state read at construction; none when there was none.
  std::optional<PersistedCodexUpdateCache> state() const;
  const engine::host::HttpClientSettings& client() const { return client_; }

  /// Binds the status map once; false when already bound.
  bool attach_status_map(std::weak_ptr<SharedHarnessUpdateStatuses> statuses);
  /// The bound status map, or null.
  std::shared_ptr<SharedHarnessUpdateStatuses> status_map() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path agents_file_;
  engine::host::HttpClientSettings client_;
  mutable std::mutex mutex_;
  std::optional<PersistedCodexUpdateCache> state_;
  bool attached_ = false;
  std::weak_ptr<SharedHarnessUpdateStatuses> statuses_;
};

}  // namespace tavrin::engine::harnesses

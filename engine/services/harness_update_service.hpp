#pragma once

// Update checks and installs of the agent programs other than Codex. The
// check loop comes with the harness update subsystem; what the engine context
// needs now is the shared status map, the per-harness update lock and the
// records of attempts and outcomes, each written to the update cache.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/async_lock.hpp"
#include "engine/services/codex_update_service.hpp"
#include "engine/services/harness_update_status.hpp"
#include "engine/services/http_client_settings.hpp"

namespace tavrin::engine::services {

/// The timing values the update service runs with.
struct HarnessUpdateTimings {
  std::chrono::milliseconds first{15'000};
  std::chrono::milliseconds interval{900'000};
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds settle{1'000};
};

struct HarnessUpdateEndpoints {
  std::string npm_registry = "https://registry.npmjs.org";
  std::string github_api = "https://api.github.com";
};

class HarnessUpdateService {
 public:
  HarnessUpdateService(std::filesystem::path root, std::filesystem::path agents_file,
                       HarnessUpdateEndpoints endpoints, HarnessUpdateTimings timings,
                       std::shared_ptr<SharedHarnessUpdateStatuses> statuses,
                       std::shared_ptr<CodexUpdateService> codex, HttpClientSettings client);

  /// Waits for and returns this harness's update lock.
  core::LockGuard lock_harness(std::string_view harness_id);

  /// A copy of one harness's status, or none.
  std::optional<HarnessUpdateStatus> status(std::string_view harness_id) const;
  /// Stamps the attempt time (now) and the versions, then writes the cache.
  void record_attempt(std::string_view harness_id, std::optional<std::string> installed,
                      std::optional<std::string> latest);
  /// Records a completed update to `latest`, then writes the cache.
  void record_success(std::string_view harness_id, std::optional<std::string> previous, std::string latest);
  /// Replaces a harness's status, then writes the cache.
  void record_status(std::string_view harness_id, HarnessUpdateStatus status);

  const std::shared_ptr<SharedHarnessUpdateStatuses>& statuses() const { return statuses_; }
  const HttpClientSettings& client() const { return client_; }
  const HarnessUpdateTimings& timings() const { return timings_; }

 private:
  void persist();

  std::filesystem::path root_;
  std::filesystem::path agents_file_;
  HarnessUpdateEndpoints endpoints_;
  HarnessUpdateTimings timings_;
  std::shared_ptr<SharedHarnessUpdateStatuses> statuses_;
  std::shared_ptr<CodexUpdateService> codex_;
  HttpClientSettings client_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<core::AsyncMutex>, std::less<>> locks_;
};

}  // namespace tavrin::engine::services

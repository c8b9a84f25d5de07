#pragma once

// Update checks and installs of the agent programs other than Codex. The
// check loop comes with the harness update subsystem; what the engine context
// needs now is the shared status map, the per-harness update lock and the
// records of attempts and outcomes, each written to the update cache.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "adapters/registry.hpp"
#include "core/async_lock.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "engine/harnesses/codex_update_service.hpp"
#include "engine/harnesses/harness_update_status.hpp"
#include "engine/host/http_client_settings.hpp"

namespace tavrin::engine::harnesses {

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

/// The ACP registry catalogue as an update-check pass uses it.
struct AcpCatalog {
  core::JsonValue document;
};
/// The catalogue of one pass, or the text of its failed lookup; shared read-only by the pass's checks.
using PassCatalog = std::shared_ptr<const Result<AcpCatalog, std::string>>;

/// The start of an update of one agent's program.
struct AgentCliUpdateOutcome {
  bool already_in_progress = false;  ///< "already_in_progress" rather than "started"
  std::uint64_t revision = 0;
  std::string boot_id;
  HarnessUpdateStatus status;
};

class HarnessUpdateService {
 public:
  /// `harnesses` tells each agent's version source.
  HarnessUpdateService(std::filesystem::path root, std::filesystem::path agents_file,
                       std::shared_ptr<const adapters::HarnessRegistry> harnesses,
                       HarnessUpdateEndpoints endpoints, HarnessUpdateTimings timings,
                       std::shared_ptr<SharedHarnessUpdateStatuses> statuses,
                       std::shared_ptr<CodexUpdateService> codex, engine::host::HttpClientSettings client);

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

  /// Fetches the ACP registry catalogue for one update-check pass; with a
  /// stored catalogue a failure is logged ("ACP catalog refresh failed; using
  /// stale cache: {}") and the stored one returned; without one the error is
  /// "ACP catalog lookup failed: {}".
  Result<AcpCatalog, std::string> refresh_acp_catalog();
  /// Checks one agent: its latest stable version by its harness's version
  /// source, compared with the installed one, stored in the update cache.
  Result<HarnessUpdateStatus, std::string> check(std::string_view agent_id, const PassCatalog& catalog);
  /// The agent's status after a failed check: the stored one, state failed,
  /// with the error "latest_version_failed"; codex answers with its own service's status.
  HarnessUpdateStatus failed_check_status(std::string_view agent_id);
  /// Starts an update of the agent's program. Errors: "agent_cli_update
  /// supports only npm-managed built-ins and codex", or why it cannot start.
  Result<AgentCliUpdateOutcome, std::string> start_cli_update(std::string_view agent_id);

  const std::shared_ptr<SharedHarnessUpdateStatuses>& statuses() const { return statuses_; }
  const engine::host::HttpClientSettings& client() const { return client_; }
  /// The agents.yaml path the service reads.
  const std::filesystem::path& agents_file() const { return agents_file_; }
  /// The registry the service reads the harnesses from.
  const adapters::HarnessRegistry& harnesses() const { return *harnesses_; }
  const HarnessUpdateTimings& timings() const { return timings_; }

 private:
  void persist();

  std::filesystem::path root_;
  std::filesystem::path agents_file_;
  std::shared_ptr<const adapters::HarnessRegistry> harnesses_;
  HarnessUpdateEndpoints endpoints_;
  HarnessUpdateTimings timings_;
  std::shared_ptr<SharedHarnessUpdateStatuses> statuses_;
  std::shared_ptr<CodexUpdateService> codex_;
  engine::host::HttpClientSettings client_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<core::AsyncMutex>, std::less<>> locks_;
  std::optional<AcpCatalog> stored_catalog_;
};

/// One running update check.
using UpdateCheckTask = std::future<Result<HarnessUpdateStatus, std::string>>;

/// Starts the check of one agent as its own task.
UpdateCheckTask spawn_update_check_task(std::shared_ptr<HarnessUpdateService> service, std::string agent_id,
                                        PassCatalog catalog);

/// Awaits one check and always yields a status for the agent: a check that
/// failed is logged ("Harness update check failed for {}: {}") and becomes
/// the failed status; a task that ended abnormally is logged at error level
/// ("Harness update check task failed for {}: {}") and treated alike.
std::pair<std::string, HarnessUpdateStatus> await_update_check(HarnessUpdateService& service,
                                                               std::string agent_id, UpdateCheckTask task);

}  // namespace tavrin::engine::harnesses

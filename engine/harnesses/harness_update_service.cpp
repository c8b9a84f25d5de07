#include "engine/harnesses/harness_update_service.hpp"

#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace tavrin::engine::harnesses {

HarnessUpdateService::HarnessUpdateService(std::filesystem::path root, std::filesystem::path agents_file,
                                           std::shared_ptr<const adapters::HarnessRegistry> harnesses,
                                           HarnessUpdateEndpoints endpoints, HarnessUpdateTimings timings,
                                           std::shared_ptr<SharedHarnessUpdateStatuses> statuses,
                                           std::shared_ptr<CodexUpdateService> codex,
                                           engine::host::HttpClientSettings client)
    : root_(std::move(root)),
      agents_file_(std::move(agents_file)),
      harnesses_(std::move(harnesses)),
      endpoints_(std::move(endpoints)),
      timings_(timings),
      statuses_(std::move(statuses)),
      codex_(std::move(codex)),
      client_(std::move(client)) {}

core::LockGuard HarnessUpdateService::lock_harness(std::string_view harness_id) {
  std::shared_ptr<core::AsyncMutex> mutex;
  {
    std::lock_guard lock(locks_mutex_);
    auto it = locks_.find(harness_id);
    if (it == locks_.end())
      it = locks_.emplace(std::string(harness_id), std::make_shared<core::AsyncMutex>()).first;
    mutex = it->second;
  }
  return mutex->lock();
}

std::optional<HarnessUpdateStatus> HarnessUpdateService::status(std::string_view harness_id) const {
  std::shared_lock lock(statuses_->mutex);
  auto it = statuses_->statuses.find(std::string(harness_id));
  if (it == statuses_->statuses.end()) return std::nullopt;
  return it->second;
}

void HarnessUpdateService::record_attempt(std::string_view harness_id, std::optional<std::string> installed,
                                          std::optional<std::string> latest) {
  {
    std::unique_lock lock(statuses_->mutex);
    auto& status = statuses_->statuses[std::string(harness_id)];
    status.state = HarnessUpdateState::Updating;
    status.installed_version = std::move(installed);
    status.latest_version = std::move(latest);
    status.last_attempted_at = static_cast<std::uint64_t>(core::now_ms());
  }
  persist();
}

void HarnessUpdateService::record_success(std::string_view harness_id, std::optional<std::string> previous,
                                          std::string latest) {
  {
    std::unique_lock lock(statuses_->mutex);
    auto& status = statuses_->statuses[std::string(harness_id)];
    const auto now = static_cast<std::uint64_t>(core::now_ms());
    status.state = HarnessUpdateState::UpToDate;
    status.previous_version = std::move(previous);
    status.installed_version = latest;
    status.latest_version = std::move(latest);
    status.last_updated_at = now;
    status.last_checked_at = now;
    status.error.reset();
  }
  persist();
}

void HarnessUpdateService::record_status(std::string_view harness_id, HarnessUpdateStatus status) {
  {
    std::unique_lock lock(statuses_->mutex);
    statuses_->statuses[std::string(harness_id)] = std::move(status);
  }
  persist();
}

void HarnessUpdateService::persist() {
  HarnessUpdateStatusMap copy;
  {
    std::shared_lock lock(statuses_->mutex);
    copy = statuses_->statuses;
  }
  (void)write_harness_update_cache(root_, copy);
}

}  // namespace tavrin::engine::harnesses

namespace tavrin::engine::harnesses {

namespace {
constexpr std::string_view kUpdateTarget = "tavrin_engine::harness_update";
}

Result<AcpCatalog, std::string> HarnessUpdateService::refresh_acp_catalog() {
  // Fetching the catalogue comes with the ACP registry client.
  const std::string failure = "the ACP registry is not available in this build";
  std::lock_guard lock(locks_mutex_);
  if (stored_catalog_) {
    log::warn(kUpdateTarget, "ACP catalog refresh failed; using stale cache: {}", failure);
    return *stored_catalog_;
  }
  return unexpected("ACP catalog lookup failed: " + failure);
}

Result<HarnessUpdateStatus, std::string> HarnessUpdateService::check(std::string_view agent_id,
                                                                     const PassCatalog& catalog) {
  auto harness = harnesses_->get(agent_id);
  if (!harness || adapters::is_none(harness->latest_version_source)) {
    return unexpected("update checks are not supported for " + std::string(agent_id));
  }
  if (std::holds_alternative<adapters::AcpCatalogVersionSource>(harness->latest_version_source)) {
    if (!catalog || !*catalog)
      return unexpected(catalog ? (*catalog).error() : std::string("ACP catalog lookup failed"));
    return unexpected("ACP catalog entry was missing for " + std::string(agent_id));
  }
  // npm and GitHub lookups come with the harness update subsystem's HTTP client.
  return unexpected("latest version lookups are not available in this build");
}

HarnessUpdateStatus HarnessUpdateService::failed_check_status(std::string_view agent_id) {
  if (agent_id == adapters::kCodexId) {
    auto state = codex_ ? codex_->state() : std::nullopt;
    return state ? state->status : HarnessUpdateStatus{};
  }
  HarnessUpdateStatus status = this->status(agent_id).value_or(HarnessUpdateStatus{});
  status.state = HarnessUpdateState::Failed;
  status.error = HarnessUpdateError{"latest_version_failed",
                                    "Could not check the latest stable harness version.", std::nullopt};
  record_status(agent_id, status);
  return status;
}

Result<AgentCliUpdateOutcome, std::string> HarnessUpdateService::start_cli_update(std::string_view agent_id) {
  auto harness = harnesses_->get(agent_id);
  const bool npm_builtin = harness && !harness->is_dynamic &&
                           std::holds_alternative<adapters::NpmVersionSource>(harness->latest_version_source);
  if (agent_id != adapters::kCodexId && !npm_builtin) {
    return unexpected(std::string("agent_cli_update supports only npm-managed built-ins and codex"));
  }
  return unexpected("updating " + std::string(agent_id) + " is not available in this build");
}

UpdateCheckTask spawn_update_check_task(std::shared_ptr<HarnessUpdateService> service, std::string agent_id,
                                        PassCatalog catalog) {
  return std::async(std::launch::async,
                    [service = std::move(service), agent_id = std::move(agent_id),
                     catalog = std::move(catalog)] { return service->check(agent_id, catalog); });
}

std::pair<std::string, HarnessUpdateStatus> await_update_check(HarnessUpdateService& service,
                                                               std::string agent_id, UpdateCheckTask task) {
  std::string failure;
  try {
    auto checked = task.get();
    if (checked) return {std::move(agent_id), std::move(*checked)};
    failure = std::move(checked.error());
  } catch (const std::exception& error) {
    log::error(kUpdateTarget, "Harness update check task failed for {}: {}", agent_id, error.what());
    failure = "Harness update check task failed.";
  }
  log::warn(kUpdateTarget, "Harness update check failed for {}: {}", agent_id, failure);
  HarnessUpdateStatus status = service.failed_check_status(agent_id);
  return {std::move(agent_id), std::move(status)};
}

}  // namespace tavrin::engine::harnesses

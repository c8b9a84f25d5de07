#include "engine/harnesses/harness_update_status.hpp"

#include "core/atomic_file.hpp"
#include "core/log.hpp"

namespace tavrin::engine::harnesses {

std::filesystem::path harness_update_cache_path(const std::filesystem::path& root) {
  return root / "cache" / "harness-cli-updates.json";
}

std::filesystem::path codex_update_cache_path(const std::filesystem::path& root) {
  return root / "cache" / "codex-cli-update.json";
}

Result<HarnessUpdateStatusMap, std::string> load_harness_update_statuses(const std::filesystem::path& root) {
  auto text = core::read_file_if_exists(harness_update_cache_path(root));
  if (!text) return unexpected(text.error().message);
  if (!*text) return HarnessUpdateStatusMap{};
  auto cache = core::read_json<PersistedHarnessUpdateCache>(**text);
  if (!cache) return unexpected(cache.error().display());
  return std::move(cache->statuses);
}

HarnessUpdateStatusMap load_boot_harness_update_statuses(const std::filesystem::path& root) {
  auto statuses = load_harness_update_statuses(root);
  if (!statuses) return {};
  statuses->erase("codex");
  for (auto& [id, status] : *statuses) {
    if (status.state == HarnessUpdateState::Checking || status.state == HarnessUpdateState::Updating) {
      status.state = HarnessUpdateState::Unknown;
    }
  }
  return std::move(*statuses);
}

Result<void, std::string> write_harness_update_cache(const std::filesystem::path& root,
                                                     const HarnessUpdateStatusMap& statuses) {
  PersistedHarnessUpdateCache cache;
  cache.statuses = statuses;
  auto written = core::atomic_write(harness_update_cache_path(root), core::write_json_pretty(cache));
  if (!written) {
    log::warn("tavrin_engine::services::harness_update_service", "Failed to persist harness update cache: {}",
              written.error().message);
    return unexpected(written.error().message);
  }
  return {};
}

std::optional<PersistedCodexUpdateCache> load_codex_update_cache(const std::filesystem::path& root) {
  auto text = core::read_file(codex_update_cache_path(root));
  if (!text) return std::nullopt;
  auto cache = core::read_json<PersistedCodexUpdateCache>(*text);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

}  // namespace tavrin::engine::harnesses

#include "engine/sessions/launch/codex_version_probes.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "adapters/codex/detection.hpp"
#include "adapters/codex/version_floors.hpp"
#include "core/log.hpp"
#include "engine/agents/cli_version_probe.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_lifecycle";

struct CachedVersion {
  off_t size = 0;
  timespec mtime{};
  core::Semver version;
};

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, CachedVersion>& version_cache() {
  static std::map<std::string, CachedVersion> cache;
  return cache;
}

}  // namespace

Result<core::Semver, std::string> detect_codex_version(const std::string& cli_path) {
  auto version = adapters::codex::detect_codex_version(cli_path);
  if (!version) return unexpected(version.error().display());
  return *version;
}

bool probe_http_mcp_support(std::string_view session_id, const std::string& cli_path) {
  auto version = detect_codex_version(cli_path);
  if (!version) {
    log::warn(
        kTarget,
        "work item {}: could not probe Codex version for HTTP MCP support ({}); HTTP MCP servers will be "
        "skipped",
        session_id, version.error());
    return false;
  }
  return adapters::codex::codex_supports_http_mcp(*version);
}

std::optional<CodexToolApprovalPolicy> probe_tool_approval_policy(std::string_view session_id,
                                                                  const std::string& cli_path,
                                                                  bool has_mcp_config,
                                                                  bool assistant_session) {
  struct stat st {};
  const bool have_metadata = ::stat(cli_path.c_str(), &st) == 0;
  std::optional<core::Semver> version;
  if (have_metadata) {
    std::lock_guard lock(cache_mutex());
    auto it = version_cache().find(cli_path);
    if (it != version_cache().end() && it->second.size == st.st_size &&
        it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
      version = it->second.version;
  }
  if (!version) {
    auto probed = detect_codex_version(cli_path);
    if (!probed) {
      log::warn(kTarget,
                "work item {}: could not probe Codex version for the tv_* approval policy ({}); Codex keeps "
                "its own "
                "MCP approval gate",
                session_id, probed.error());
    } else {
      version = *probed;
      if (have_metadata) {
        std::lock_guard lock(cache_mutex());
        version_cache().insert_or_assign(cli_path, CachedVersion{st.st_size, st.st_mtim, *probed});
      }
    }
  }
  auto policy = codex_tool_approval_policy(has_mcp_config, version, assistant_session);
  if (!policy && version && has_mcp_config)
    log::info(kTarget,
              "work item {}: Codex {} is older than the 0.122.0 MCP approval floor; Codex keeps its own "
              "approval gate "
              "for Tavrin tools",
              session_id, version->to_string());
  return policy;
}

}  // namespace tavrin::engine::sessions::launch

#include "core/storage_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace tavrin::core {

StoragePaths StoragePaths::create(std::filesystem::path root) {
  StoragePaths p;
  p.work_items = root / "work-items";
  p.tavrins = root / "tavrins";
  p.workflow_runs = root / "workflow-runs";
  p.claude_sessions = root / "claude" / "sessions";
  p.codex_sessions = root / "codex" / "sessions";
  p.audit = root / "audit";
  p.config_file = root / "config.toml";
  p.agents_file = root / "agents.yaml";
  p.groups_file = root / "groups.yaml";
  p.projects = root / "projects";
  p.project_tombstones_file = root / "project-tombstones.yaml";
  p.mcp_port_file = root / "mcp-port";
  p.mcp_auth_file = root / "mcp-auth";
  p.methodologies = root / "methodologies";
  p.spec_roots_file = root / "spec-roots.yaml";
  p.chunk_wal = root / "chunk-wal";
  p.analytics = root / "analytics";
  p.schedules_file = root / "schedules.yaml";
  p.schedule_runs = root / "schedule-runs";
  p.terminal_presets_file = root / "terminal-presets.yaml";
  p.harness_accounts_file = root / "harness-accounts.yaml";
  p.harness_accounts_dir = root / "harness-accounts";
  p.plugins = root / "plugins";
  p.root = std::move(root);
  return p;
}

std::optional<std::filesystem::path> home_dir_from_env() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 512);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path, CoreError> storage_root() {
  if (const char* root = std::getenv("TAVRIN_ROOT"); root != nullptr && *root != '\0' && is_valid_utf8(root)) {
    return std::filesystem::path(root);
  }
  auto home = home_dir();
  if (!home) return unexpected(CoreError::configuration("Could not determine home directory"));
  return *home / ".tavrin";
}

}  // namespace tavrin::core

#pragma once

// The data root and the fixed paths under it. Computing them touches nothing
// on disk; the stores create their files and folders when they first write.

#include <filesystem>
#include <optional>

#include "core/core_error.hpp"
#include "core/result.hpp"

namespace tavrin::core {

struct StoragePaths {
  std::filesystem::path root;
  std::filesystem::path work_items;               ///< work-items
  std::filesystem::path tavrins;                  ///< tavrins
  std::filesystem::path workflow_runs;            ///< workflow-runs
  std::filesystem::path claude_sessions;          ///< claude/sessions
  std::filesystem::path codex_sessions;           ///< codex/sessions
  std::filesystem::path audit;                    ///< audit
  std::filesystem::path config_file;              ///< config.toml
  std::filesystem::path agents_file;              ///< agents.yaml
  std::filesystem::path groups_file;              ///< groups.yaml
  std::filesystem::path projects;                 ///< projects
  std::filesystem::path project_tombstones_file;  ///< project-tombstones.yaml
  std::filesystem::path mcp_port_file;            ///< mcp-port
  std::filesystem::path mcp_auth_file;            ///< mcp-auth
  std::filesystem::path methodologies;            ///< methodologies
  std::filesystem::path spec_roots_file;          ///< spec-roots.yaml
  std::filesystem::path chunk_wal;                ///< chunk-wal
  std::filesystem::path analytics;                ///< analytics
  std::filesystem::path schedules_file;           ///< schedules.yaml
  std::filesystem::path schedule_runs;            ///< schedule-runs
  std::filesystem::path terminal_presets_file;    ///< terminal-presets.yaml
  std::filesystem::path harness_accounts_file;    ///< harness-accounts.yaml
  std::filesystem::path harness_accounts_dir;     ///< harness-accounts
  std::filesystem::path plugins;                  ///< plugins

  /// Every path joined onto `root`; never fails, creates nothing.
  static StoragePaths create(std::filesystem::path root);

  friend bool operator==(const StoragePaths&, const StoragePaths&) = default;
};

/// The data root of this process: `TAVRIN_ROOT` when set, valid UTF-8 and not
/// empty (used unchanged), else the home folder joined with ".tavrin". Fails
/// with Configuration "Could not determine home directory" without a home.
/// A command-line `--root` is resolved by its program before this is asked.
Result<std::filesystem::path, CoreError> storage_root();

/// The home folder: `HOME` when set and not empty, else the password
/// database's entry of the current user; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

/// The home folder from `HOME` alone (set, not empty, valid UTF-8), without
/// the password-database fallback, for the components that read only that.
std::optional<std::filesystem::path> home_dir_from_env();

}  // namespace tavrin::core

#pragma once

// Where the update cycle of one harness's command-line program stands, and
// the two cache files under the data root that keep it across restarts:
// cache/harness-cli-updates.json (every harness by id) and
// cache/codex-cli-update.json (the Codex program, with its own extra members).

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace tavrin::engine::harnesses {

enum class HarnessUpdateState {
  Unknown,
  Checking,
  UpToDate,
  Available,
  BlockedActiveSessions,
  Updating,
  Failed,
  ManualRequired,
  NotInstalled,
};

constexpr std::array<std::pair<HarnessUpdateState, std::string_view>, 9> enum_names(HarnessUpdateState) {
  return {{{HarnessUpdateState::Unknown, "unknown"},
           {HarnessUpdateState::Checking, "checking"},
           {HarnessUpdateState::UpToDate, "up_to_date"},
           {HarnessUpdateState::Available, "available"},
           {HarnessUpdateState::BlockedActiveSessions, "blocked_active_sessions"},
           {HarnessUpdateState::Updating, "updating"},
           {HarnessUpdateState::Failed, "failed"},
           {HarnessUpdateState::ManualRequired, "manual_required"},
           {HarnessUpdateState::NotInstalled, "not_installed"}}};
}

struct HarnessUpdateError {
  std::string code;
  std::string message;
  std::optional<std::string> command;

  static constexpr std::string_view record_name = "HarnessUpdateError";
  static void fields(auto& f, auto& self) {
    f.field("code", self.code);
    f.field("message", self.message);
    f.field("command", self.command);
  }
  friend bool operator==(const HarnessUpdateError&, const HarnessUpdateError&) = default;
};

struct HarnessUpdateStatus {
  HarnessUpdateState state = HarnessUpdateState::Unknown;
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> previous_version;
  /// Milliseconds since the Unix epoch.
  std::optional<std::uint64_t> last_checked_at;
  std::optional<std::uint64_t> last_attempted_at;
  std::optional<std::uint64_t> last_updated_at;
  std::optional<std::uint64_t> next_check_at;
  std::optional<HarnessUpdateError> error;

  static constexpr std::string_view record_name = "HarnessUpdateStatus";
  static void fields(auto& f, auto& self) {
    f.field("state", self.state);
    f.nullable("installed_version", self.installed_version);
    f.nullable("latest_version", self.latest_version);
    f.nullable("previous_version", self.previous_version);
    f.nullable("last_checked_at", self.last_checked_at);
    f.nullable("last_attempted_at", self.last_attempted_at);
    f.nullable("last_updated_at", self.last_updated_at);
    f.nullable("next_check_at", self.next_check_at);
    f.nullable("error", self.error);
  }
  friend bool operator==(const HarnessUpdateStatus&, const HarnessUpdateStatus&) = default;
};

using HarnessUpdateStatusMap = std::map<std::string, HarnessUpdateStatus>;

struct PersistedHarnessUpdateCache {
  std::uint32_t schema_version = 1;
  HarnessUpdateStatusMap statuses;

  static constexpr std::string_view record_name = "PersistedHarnessUpdateCache";
  static void fields(auto& f, auto& self) {
    f.defaulted("schema_version", self.schema_version);
    f.defaulted("statuses", self.statuses);
  }
};

/// The Codex program's cache: its own members with the status beside them.
struct PersistedCodexUpdateCache {
  std::uint32_t schema_version = 1;
  std::optional<std::string> checked_installed_version;
  std::optional<std::string> path_fingerprint;
  HarnessUpdateStatus status;

  static constexpr std::string_view record_name = "PersistedUpdateCache";
  static void fields(auto& f, auto& self) {
    f.defaulted("schema_version", self.schema_version);
    f.nullable("checked_installed_version", self.checked_installed_version);
    f.nullable("path_fingerprint", self.path_fingerprint);
    HarnessUpdateStatus::fields(f, self.status);
  }
};

/// `<root>/cache/harness-cli-updates.json` and `<root>/cache/codex-cli-update.json`.
std::filesystem::path harness_update_cache_path(const std::filesystem::path& root);
std::filesystem::path codex_update_cache_path(const std::filesystem::path& root);

/// The statuses of the harness update cache; an error text when the file
/// cannot be read or does not parse (a missing file is an empty map).
Result<HarnessUpdateStatusMap, std::string> load_harness_update_statuses(const std::filesystem::path& root);

/// The statuses as the engine starts with them: "codex" removed (it has a
/// cache of its own) and every check or update cut off by the previous exit
/// ("checking", "updating") back to "unknown". A file that cannot be read
/// gives an empty map.
HarnessUpdateStatusMap load_boot_harness_update_statuses(const std::filesystem::path& root);

/// Writes the statuses to the harness update cache; logs
/// "Failed to persist harness update cache: {}" and returns the error text on failure.
Result<void, std::string> write_harness_update_cache(const std::filesystem::path& root,
                                                     const HarnessUpdateStatusMap& statuses);

/// The Codex cache, or none when it is missing, unreadable or does not parse.
std::optional<PersistedCodexUpdateCache> load_codex_update_cache(const std::filesystem::path& root);

}  // namespace tavrin::engine::harnesses

#pragma once

// The settings record and its file, config.toml under the data root, shared
// by the desktop program and the command line. A setting is changed by
// loading the whole record, changing fields and saving the whole record;
// every key has a default and unknown keys are ignored (and gone after the
// next save). Files of schema 0 and 1 are migrated on load.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace tavrin::core {

/// The layout version this build writes.
inline constexpr std::uint32_t kAppConfigSchemaVersion = 2;

struct AppearanceConfig {
  std::string theme = "dark";
  std::string accent_color = "neutral";
  std::string font_size = "medium";

  static constexpr std::string_view record_name = "AppearanceConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("theme", self.theme);
    f.defaulted("accent_color", self.accent_color);
    f.defaulted("font_size", self.font_size);
  }
  friend bool operator==(const AppearanceConfig&, const AppearanceConfig&) = default;
};

struct WorkItemConfig {
  std::optional<std::string> default_agent;
  std::optional<std::string> default_working_directory;
  std::uint32_t history_retention_days = 90;

  static constexpr std::string_view record_name = "WorkItemConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("default_agent", self.default_agent);
    f.defaulted("default_working_directory", self.default_working_directory);
    f.defaulted("history_retention_days", self.history_retention_days);
  }
  friend bool operator==(const WorkItemConfig&, const WorkItemConfig&) = default;
};

struct ExecutionConfig {
  std::uint32_t max_concurrent_work_items = 5;
  std::uint32_t max_concurrent_workflow_steps = 3;
  std::uint32_t default_step_timeout_seconds = 1800;

  static constexpr std::string_view record_name = "ExecutionConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("max_concurrent_work_items", self.max_concurrent_work_items);
    f.defaulted("max_concurrent_workflow_steps", self.max_concurrent_workflow_steps);
    f.defaulted("default_step_timeout_seconds", self.default_step_timeout_seconds);
  }
  friend bool operator==(const ExecutionConfig&, const ExecutionConfig&) = default;
};

/// `editor` "custom" means `custom_command` is the command to run.
struct EditorConfig {
  std::string editor = "vscode";
  std::optional<std::string> custom_command;
  bool auto_open_modified = false;
  bool format_on_save = false;

  static constexpr std::string_view record_name = "EditorConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("editor", self.editor);
    f.defaulted("custom_command", self.custom_command);
    f.defaulted("auto_open_modified", self.auto_open_modified);
    f.defaulted("format_on_save", self.format_on_save);
  }
  friend bool operator==(const EditorConfig&, const EditorConfig&) = default;
};

struct NotificationConfig {
  bool enabled = true;
  bool on_permission_request = true;
  bool on_question = true;
  bool on_workflow_failure = true;
  bool on_workflow_completion = true;
  bool sound_enabled = false;
  /// Notifications are paused until this moment (UTC).
  std::optional<SystemTime> paused_until;

  static constexpr std::string_view record_name = "NotificationConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("enabled", self.enabled);
    f.defaulted("on_permission_request", self.on_permission_request);
    f.defaulted("on_question", self.on_question);
    f.defaulted("on_workflow_failure", self.on_workflow_failure);
    f.defaulted("on_workflow_completion", self.on_workflow_completion);
    f.defaulted("sound_enabled", self.sound_enabled);
    f.defaulted("paused_until", self.paused_until);
  }
  friend bool operator==(const NotificationConfig&, const NotificationConfig&) = default;
};

struct FileSecurityConfig {
  std::string path_restriction = "strict";

  static constexpr std::string_view record_name = "FileSecurityConfig";
  static void fields(auto& f, auto& self) { f.defaulted("path_restriction", self.path_restriction); }
  friend bool operator==(const FileSecurityConfig&, const FileSecurityConfig&) = default;
};

/// The commands agents may run without asking, by default.
std::vector<std::string> default_command_allowlist();

struct BashSecurityConfig {
  std::string security_level = "strict";
  /// A list in the file replaces this one whole; an empty list stays empty.
  std::vector<std::string> command_allowlist = default_command_allowlist();
  std::uint32_t command_timeout_seconds = 600;

  static constexpr std::string_view record_name = "BashSecurityConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("security_level", self.security_level);
    f.defaulted("command_allowlist", self.command_allowlist);
    f.defaulted("command_timeout_seconds", self.command_timeout_seconds);
  }
  friend bool operator==(const BashSecurityConfig&, const BashSecurityConfig&) = default;
};

/// "production", "staging" or "local" as the system sets it; any text is kept.
struct CloudEnvironmentConfig {
  std::string environment = "production";

  static constexpr std::string_view record_name = "CloudEnvironmentConfig";
  static void fields(auto& f, auto& self) { f.defaulted("environment", self.environment); }
  friend bool operator==(const CloudEnvironmentConfig&, const CloudEnvironmentConfig&) = default;
};

struct KeepAwakeConfig {
  bool enabled = true;
  bool only_when_sessions_running = true;

  static constexpr std::string_view record_name = "KeepAwakeConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("enabled", self.enabled);
    f.defaulted("only_when_sessions_running", self.only_when_sessions_running);
  }
  friend bool operator==(const KeepAwakeConfig&, const KeepAwakeConfig&) = default;
};

struct MobileEmulatorConfig {
  std::optional<std::string> android_sdk_path;

  static constexpr std::string_view record_name = "MobileEmulatorConfig";
  static void fields(auto& f, auto& self) { f.defaulted("android_sdk_path", self.android_sdk_path); }
  friend bool operator==(const MobileEmulatorConfig&, const MobileEmulatorConfig&) = default;
};

struct TerminalHooksConfig {
  bool enabled = true;

  static constexpr std::string_view record_name = "TerminalHooksConfig";
  static void fields(auto& f, auto& self) { f.defaulted("enabled", self.enabled); }
  friend bool operator==(const TerminalHooksConfig&, const TerminalHooksConfig&) = default;
};

/// The settings section (not the task runner's launch configurations).
struct LaunchConfig {
  bool launch_on_login = false;
  bool open_window_on_launch = true;

  static constexpr std::string_view record_name = "LaunchConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("launch_on_login", self.launch_on_login);
    f.defaulted("open_window_on_launch", self.open_window_on_launch);
  }
  friend bool operator==(const LaunchConfig&, const LaunchConfig&) = default;
};

/// The window bounds are "%H:%M" texts; the update scheduler reads them.
struct AutoUpdateConfig {
  bool enabled = true;
  std::string window_start = "02:00";
  std::string window_end = "05:00";

  static constexpr std::string_view record_name = "AutoUpdateConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("enabled", self.enabled);
    f.defaulted("window_start", self.window_start);
    f.defaulted("window_end", self.window_end);
  }
  friend bool operator==(const AutoUpdateConfig&, const AutoUpdateConfig&) = default;
};

struct PrivacyConfig {
  bool telemetry_enabled = true;

  static constexpr std::string_view record_name = "PrivacyConfig";
  static void fields(auto& f, auto& self) { f.defaulted("telemetry_enabled", self.telemetry_enabled); }
  friend bool operator==(const PrivacyConfig&, const PrivacyConfig&) = default;
};

struct DelegationConfig {
  bool accept_remote_spawns = true;

  static constexpr std::string_view record_name = "DelegationConfig";
  static void fields(auto& f, auto& self) { f.defaulted("accept_remote_spawns", self.accept_remote_spawns); }
  friend bool operator==(const DelegationConfig&, const DelegationConfig&) = default;
};

/// How computer-use actions are approved: "ask" or "allow_all".
enum class ComputerUseApproval { Ask, AllowAll };

/// Lenient: only a text that is "allow_all" once trimmed gives AllowAll; any
/// other value, of any type, gives Ask.
Result<ComputerUseApproval, ReadError> read_computer_use_approval(const Node& node);
Node write_computer_use_approval(const ComputerUseApproval& approval);

struct ComputerUseConfig {
  bool enabled = false;
  ComputerUseApproval approval = ComputerUseApproval::Ask;
  std::vector<std::string> always_allowed_apps;

  static constexpr std::string_view record_name = "ComputerUseConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("enabled", self.enabled);
    f.custom_defaulted("approval", self.approval, read_computer_use_approval, write_computer_use_approval);
    f.defaulted("always_allowed_apps", self.always_allowed_apps);
  }
  friend bool operator==(const ComputerUseConfig&, const ComputerUseConfig&) = default;
};

/// Written by the sign-in flow; both keys are required when the section is present.
struct TelemetryAliasMarker {
  std::string user_id;
  std::string machine_hash;

  static constexpr std::string_view record_name = "TelemetryAliasMarker";
  static void fields(auto& f, auto& self) {
    f.field("user_id", self.user_id);
    f.field("machine_hash", self.machine_hash);
  }
  friend bool operator==(const TelemetryAliasMarker&, const TelemetryAliasMarker&) = default;
};

/// Every user-level setting. A fresh record (the load of a missing file) has
/// schema version 2, every section's defaults and every optional field unset.
struct AppConfig {
  std::uint32_t schema_version = kAppConfigSchemaVersion;
  AppearanceConfig appearance;
  WorkItemConfig work_items;
  ExecutionConfig execution;
  EditorConfig editor;
  NotificationConfig notifications;
  FileSecurityConfig file_security;
  BashSecurityConfig bash_security;
  CloudEnvironmentConfig cloud;
  KeepAwakeConfig keep_awake;
  MobileEmulatorConfig mobile_emulator;
  TerminalHooksConfig terminal_hooks;
  LaunchConfig launch;
  AutoUpdateConfig auto_update;
  PrivacyConfig privacy;
  DelegationConfig delegation;
  ComputerUseConfig computer_use;
  /// The program version that last started on this data root.
  std::optional<std::string> last_run_version;
  std::optional<TelemetryAliasMarker> telemetry_alias;
  /// Unset and empty are different values; an empty map is written as its header alone.
  std::optional<std::map<std::string, std::uint64_t>> context_window_overrides;

  static constexpr std::string_view record_name = "AppConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("schema_version", self.schema_version);
    f.defaulted("appearance", self.appearance);
    f.defaulted("work_items", self.work_items);
    f.defaulted("execution", self.execution);
    f.defaulted("editor", self.editor);
    f.defaulted("notifications", self.notifications);
    f.defaulted("file_security", self.file_security);
    f.defaulted("bash_security", self.bash_security);
    f.defaulted("cloud", self.cloud);
    f.defaulted("keep_awake", self.keep_awake);
    f.defaulted("mobile_emulator", self.mobile_emulator);
    f.defaulted("terminal_hooks", self.terminal_hooks);
    f.defaulted("launch", self.launch);
    f.defaulted("auto_update", self.auto_update);
    f.defaulted("privacy", self.privacy);
    f.defaulted("delegation", self.delegation);
    f.defaulted("computer_use", self.computer_use);
    f.defaulted("last_run_version", self.last_run_version);
    f.defaulted("telemetry_alias", self.telemetry_alias);
    f.defaulted("context_window_overrides", self.context_window_overrides);
  }
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

/// Reads config.toml. A file whose metadata cannot be read (normally a
/// missing one) gives the defaults and nothing is written. Errors: `Io` for a
/// read failure or text that is not UTF-8; `Toml` ("TOML parsing error: ...")
/// for bad syntax or a value of the wrong type. A file of schema 0 or 1 (a
/// file without the key reads as 1) is migrated (theme "dark" -> "slate",
/// "graphite" -> "dark", schema 2) and saved; a failed migration save is
/// logged and the migrated record is still returned. Blocking; serialised
/// with the other settings operations of this process.
Result<AppConfig, CoreError> load_app_config(const std::filesystem::path& path);

/// As `load_app_config`, but never writes: an old file is migrated in memory
/// only. For readers that may run beside the engine that owns the file.
Result<AppConfig, CoreError> read_app_config(const std::filesystem::path& path);

/// Writes the whole record as a new TOML document in its fixed layout and
/// replaces the file atomically. Errors: `Toml` for a value TOML cannot hold
/// (nothing is written), `Io` from the write (the old file stays). Blocking.
Result<void, CoreError> save_app_config(const std::filesystem::path& path, const AppConfig& config);

/// Loads, lets `change` edit the record, and saves it, all under the
/// process-wide settings lock, so concurrent writers of this process never
/// lose each other's changes. Returns the saved record.
Result<AppConfig, CoreError> update_app_config(const std::filesystem::path& path,
                                               const std::function<void(AppConfig&)>& change);

/// The TOML text `save_app_config` writes for a record; `Toml` when a value
/// cannot be represented.
Result<std::string, CoreError> app_config_toml(const AppConfig& config);

}  // namespace tavrin::core

#include "core/app_config.hpp"

#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/toml_text.hpp"

namespace tavrin::core {

namespace {

constexpr std::string_view kTarget = "tavrin";

// Read-modify-write sequences of different callers of this process go one at a time.
std::recursive_mutex& settings_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// ---- writing ----

std::string toml_string(std::string_view raw) {
  return toml_basic_string(raw);
}

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Builds the document line by line in the record's own order.
class TomlWriter {
 public:
  void table(std::string_view name) {
    out_ += "\n[";
    out_ += name;
    out_ += "]\n";
  }
  void value(std::string_view key, std::string_view literal) {
    out_ += key;
    out_ += " = ";
    out_ += literal;
    out_ += '\n';
  }
  void text(std::string_view key, std::string_view value) { this->value(key, toml_string(value)); }
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }
  void boolean(std::string_view key, bool value) { this->value(key, value ? "true" : "false"); }
  void integer(std::string_view key, std::uint64_t value) { this->value(key, std::to_string(value)); }
  void list(std::string_view key, const std::vector<std::string>& items) {
    if (items.size() < 2) {
      value(key, items.empty() ? "[]" : "[" + toml_string(items[0]) + "]");
      return;
    }
    std::string literal = "[\n";
    for (const auto& item : items) literal += "    " + toml_string(item) + ",\n";
    literal += "]";
    value(key, literal);
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

Result<std::string, CoreError> write_document(const AppConfig& c) {
  TomlWriter w;
  w.integer("schema_version", c.schema_version);
  w.optional_text("last_run_version", c.last_run_version);

  w.table("appearance");
  w.text("theme", c.appearance.theme);
  w.text("accent_color", c.appearance.accent_color);
  w.text("font_size", c.appearance.font_size);

  w.table("work_items");
  w.optional_text("default_agent", c.work_items.default_agent);
  w.optional_text("default_working_directory", c.work_items.default_working_directory);
  w.integer("history_retention_days", c.work_items.history_retention_days);

  w.table("execution");
  w.integer("max_concurrent_work_items", c.execution.max_concurrent_work_items);
  w.integer("max_concurrent_workflow_steps", c.execution.max_concurrent_workflow_steps);
  w.integer("default_step_timeout_seconds", c.execution.default_step_timeout_seconds);

  w.table("editor");
  w.text("editor", c.editor.editor);
  w.optional_text("custom_command", c.editor.custom_command);
  w.boolean("auto_open_modified", c.editor.auto_open_modified);
  w.boolean("format_on_save", c.editor.format_on_save);

  w.table("notifications");
  w.boolean("enabled", c.notifications.enabled);
  w.boolean("on_permission_request", c.notifications.on_permission_request);
  w.boolean("on_question", c.notifications.on_question);
  w.boolean("on_workflow_failure", c.notifications.on_workflow_failure);
  w.boolean("on_workflow_completion", c.notifications.on_workflow_completion);
  w.boolean("sound_enabled", c.notifications.sound_enabled);
  if (c.notifications.paused_until) w.text("paused_until", format_rfc3339_z(*c.notifications.paused_until));

  w.table("file_security");
  w.text("path_restriction", c.file_security.path_restriction);

  w.table("bash_security");
  w.text("security_level", c.bash_security.security_level);
  w.list("command_allowlist", c.bash_security.command_allowlist);
  w.integer("command_timeout_seconds", c.bash_security.command_timeout_seconds);

  w.table("cloud");
  w.text("environment", c.cloud.environment);

  w.table("keep_awake");
  w.boolean("enabled", c.keep_awake.enabled);
  w.boolean("only_when_sessions_running", c.keep_awake.only_when_sessions_running);

  w.table("mobile_emulator");
  w.optional_text("android_sdk_path", c.mobile_emulator.android_sdk_path);

  w.table("terminal_hooks");
  w.boolean("enabled", c.terminal_hooks.enabled);

  w.table("launch");
  w.boolean("launch_on_login", c.launch.launch_on_login);
  w.boolean("open_window_on_launch", c.launch.open_window_on_launch);

  w.table("auto_update");
  w.boolean("enabled", c.auto_update.enabled);
  w.text("window_start", c.auto_update.window_start);
  w.text("window_end", c.auto_update.window_end);

  w.table("privacy");
  w.boolean("telemetry_enabled", c.privacy.telemetry_enabled);

  w.table("delegation");
  w.boolean("accept_remote_spawns", c.delegation.accept_remote_spawns);

  w.table("computer_use");
  w.boolean("enabled", c.computer_use.enabled);
  w.text("approval", c.computer_use.approval == ComputerUseApproval::AllowAll ? "allow_all" : "ask");
  w.list("always_allowed_apps", c.computer_use.always_allowed_apps);

  if (c.telemetry_alias) {
    w.table("telemetry_alias");
    w.text("user_id", c.telemetry_alias->user_id);
    w.text("machine_hash", c.telemetry_alias->machine_hash);
  }
  if (c.context_window_overrides) {
    w.table("context_window_overrides");
    for (const auto& [key, size] : *c.context_window_overrides) {
      // TOML integers are signed 64-bit.
      if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return unexpected(CoreError::toml("out-of-range value for i64 type: context_window_overrides." + key +
                                          " = " + std::to_string(size)));
      }
      w.integer(is_bare_key(key) ? key : toml_string(key), size);
    }
  }
  return w.take();
}

// ---- reading ----

Result<AppConfig, CoreError> parse_document(std::string_view text) {
  auto node = parse_toml(text);
  if (!node) return unexpected(CoreError::toml(node.error().display()));
  auto config = read_node<AppConfig>(*node);
  if (!config) return unexpected(CoreError::toml(config.error().display()));
  // Files written before schema versions existed are migrated.
  if (!node->find("schema_version")) config->schema_version = 1;
  return std::move(*config);
}

void migrate(AppConfig& config) {
  if (config.appearance.theme == "dark") {
    config.appearance.theme = "slate";
  } else if (config.appearance.theme == "graphite") {
    config.appearance.theme = "dark";
  }
  config.schema_version = kAppConfigSchemaVersion;
}

Result<void, CoreError> save_locked(const std::filesystem::path& path, const AppConfig& config) {
  auto text = write_document(config);
  if (!text) return unexpected(std::move(text.error()));
  auto written = atomic_write(path, *text);
  if (!written) return unexpected(CoreError::io(std::move(written.error())));
  return {};
}

// `save_migration` false: an old file is migrated in memory only.
Result<AppConfig, CoreError> load_locked(const std::filesystem::path& path, bool save_migration = true) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return AppConfig{};

  auto text = read_file(path);
  if (!text) return unexpected(CoreError::io(std::move(text.error())));
  if (!is_valid_utf8(*text)) {
    return unexpected(CoreError::io(
        IoError::other(IoError::Kind::InvalidInput, "read", path, "stream did not contain valid UTF-8")));
  }
  auto config = parse_document(*text);
  if (!config) return config;
  if (config->schema_version > 1) return config;

  migrate(*config);
  if (!save_migration) return config;
  if (auto saved = save_locked(path, *config); !saved) {
    // The record is still good; the next load tries the migration again.
    log::warn(kTarget, "Failed to save migrated settings to {}: {}", path.string(), saved.error().display());
  }
  return config;
}

}  // namespace

std::vector<std::string> default_command_allowlist() {
  return {"npm",   "npx",    "yarn",           "pnpm", "git",    "cargo",    "rustc", "python",
          "pip",   "pytest", "node",           "tsc",  "eslint", "prettier", "go",    "make",
          "cmake", "docker", "docker-compose", "cat",  "ls",     "echo",     "grep",  "find"};
}

Result<ComputerUseApproval, ReadError> read_computer_use_approval(const Node& node) {
  if (node.kind() == NodeKind::String && trim(node.as_string()) == "allow_all")
    return ComputerUseApproval::AllowAll;
  return ComputerUseApproval::Ask;
}

Node write_computer_use_approval(const ComputerUseApproval& approval) {
  return Node::string(approval == ComputerUseApproval::AllowAll ? "allow_all" : "ask");
}

Result<AppConfig, CoreError> load_app_config(const std::filesystem::path& path) {
  std::lock_guard lock(settings_mutex());
  return load_locked(path);
}

Result<AppConfig, CoreError> read_app_config(const std::filesystem::path& path) {
  std::lock_guard lock(settings_mutex());
  return load_locked(path, /*save_migration=*/false);
}

Result<void, CoreError> save_app_config(const std::filesystem::path& path, const AppConfig& config) {
  std::lock_guard lock(settings_mutex());
  return save_locked(path, config);
}

Result<AppConfig, CoreError> update_app_config(const std::filesystem::path& path,
                                               const std::function<void(AppConfig&)>& change) {
  std::lock_guard lock(settings_mutex());
  auto config = load_locked(path);
  if (!config) return config;
  change(*config);
  if (auto saved = save_locked(path, *config); !saved) return unexpected(std::move(saved.error()));
  return config;
}

Result<std::string, CoreError> app_config_toml(const AppConfig& config) {
  return write_document(config);
}

}  // namespace tavrin::core

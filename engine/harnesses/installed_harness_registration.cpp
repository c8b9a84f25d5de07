#include "engine/harnesses/installed_harness_registration.hpp"

#include <array>
#include <utility>

#include "core/log.hpp"

namespace tavrin::engine::harnesses {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::installed_harness_storage";

using StorageError = InstalledHarnessStorageError;

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kCuratedColors = {{
    {"claude-acp", "#d97757"},
    {"codex-acp", "#10a37f"},
    {"gemini", "#4285f4"},
    {"amp-acp", "#f34e3f"},
    {"auggie", "#5e5ce6"},
    {"cline", "#2d8cff"},
    {"cursor", "#4f8ff7"},
    {"goose", "#f5a623"},
    {"opencode", "#58a6ff"},
    {"qwen-code", "#615ced"},
    {"github-copilot-cli", "#8957e5"},
    {"mistral-vibe", "#ff7000"},
    {"kilo", "#e8590c"},
    {"junie", "#6f42c1"},
    {"kimi", "#16a07a"},
}};

void register_rows(const std::vector<InstalledHarness>& rows, adapters::HarnessRegistry& registry) {
  register_installed_harnesses(rows, registry);
}

Result<void, StorageError> register_unlocked_snapshot(const std::filesystem::path& path,
                                                      adapters::HarnessRegistry& registry) {
  auto file = load_installed_harnesses(path);
  if (!file) return unexpected(std::move(file.error()));
  register_rows(file->harnesses, registry);
  return {};
}

Result<void, StorageError> reconcile(const std::filesystem::path& root,
                                     const std::filesystem::path& agents_file,
                                     adapters::HarnessRegistry& registry) {
  const auto path = installed_harnesses_path(root);
  auto lock = acquire_installed_harness_lock(path, std::chrono::seconds(0));
  if (!lock) {
    if (lock.error().kind == StorageError::Kind::LockTimeout) {
      log::warn(kTarget,
                "reconcile: installed-harness lock is held; registering the unlocked snapshot and deferring "
                "repairs");
    } else {
      log::warn(
          kTarget,
          "reconcile: installed-harness lock is unavailable ({}); registering the unlocked snapshot and "
          "deferring repairs",
          lock.error().display());
    }
    return register_unlocked_snapshot(path, registry);
  }

  std::optional<InstalledHarnessLock> held(std::move(*lock));
  auto file = load_installed_harnesses(path);
  if (!file) return unexpected(std::move(file.error()));
  bool repainted = false;
  for (auto& row : file->harnesses) {
    auto curated = default_acp_harness_color(row.id);
    if (!curated || *curated == row.color) continue;
    log::info(kTarget, "reconcile: repainting harness {} color {} -> {} (curated brand)", row.id, row.color,
              *curated);
    row.color = std::string(*curated);
    repainted = true;
  }
  if (repainted) {
    if (auto saved = save_installed_harnesses(path, *file); !saved) {
      log::warn(kTarget, "reconcile: could not persist the curated-color repaint ({}); retrying next boot",
                saved.error().display());
    }
  }
  held.reset();

  register_rows(file->harnesses, registry);

  auto agents = adapters::load_agents_file(agents_file, registry);
  if (!agents) return unexpected(StorageError{StorageError::Kind::AgentsFile, agents.error()});
  std::set<std::string, std::less<>> installed;
  for (const auto& row : file->harnesses) {
    if (row.is_listed_installed()) installed.insert(row.id);
  }
  bool changed = false;
  std::vector<adapters::AgentConfig> kept;
  for (auto& row : agents->agents) {
    if (should_keep_agent_row(registry, installed, row)) {
      kept.push_back(std::move(row));
    } else {
      changed = true;
    }
  }
  for (const auto& row : file->harnesses) {
    if (!row.is_registrable() || adapters::find_agent_entry(kept, row.id)) continue;
    kept.push_back(fresh_acp_agent_row(row));
    changed = true;
  }
  if (changed) {
    agents->agents = std::move(kept);
    if (auto saved = adapters::save_agents_file(agents_file, *agents); !saved) {
      return unexpected(StorageError{StorageError::Kind::AgentsFile, saved.error()});
    }
  }
  return {};
}

}  // namespace

std::optional<std::string_view> default_acp_harness_color(std::string_view id) {
  for (const auto& [known, color] : kCuratedColors) {
    if (known == id) return color;
  }
  return std::nullopt;
}

adapters::SharedDescriptor dynamic_harness_descriptor(const InstalledHarness& row) {
  adapters::HarnessDescriptor d;
  d.id = row.id;
  d.provider = "acp";
  d.display_name = row.display_name;
  d.abbreviation = row.abbreviation;
  d.is_default = false;
  d.default_color = row.color;
  d.default_color_var = "--color-accent";
  if (const auto* system = std::get_if<SystemRunner>(&row.runner)) {
    d.cli_binary = system->cmd;
  } else {
    d.cli_binary = row.resolved_cli_binary;
  }
  d.cli_args = row.resolved_cli_args;
  for (const auto& pair : runner_env(row.runner)) d.cli_env.emplace_back(pair.name, pair.value);
  d.reads_shared_agents_dir = true;
  d.caps = row.capabilities;
  d.detection = adapters::DetectionMethod::AcpInitializeHandshake;
  d.is_dynamic = true;
  d.icon = row.icon_url;
  d.latest_version_source = adapters::AcpCatalogVersionSource{};
  if (!row.resolved_cli_binary.empty()) d.resolved_cli_binary = row.resolved_cli_binary;
  d.registry_version = row.registry_version;
  return std::make_shared<const adapters::HarnessDescriptor>(std::move(d));
}

void register_installed_harnesses(const std::vector<InstalledHarness>& rows,
                                  adapters::HarnessRegistry& registry) {
  for (const auto& row : rows) {
    if (!row.is_registrable()) continue;
    auto registered = registry.register_dynamic(dynamic_harness_descriptor(row));
    if (!registered && registered.error().kind == adapters::RegistryError::Kind::BuiltinCollision) {
      log::warn(kTarget, "installed-harness {} collides with a built-in id; skipping dynamic registration",
                row.id);
    }
  }
}

adapters::AgentConfig fresh_acp_agent_row(const InstalledHarness& row) {
  adapters::AgentConfig agent;
  agent.id = row.id;
  agent.name = row.display_name;
  agent.provider = "acp";
  agent.model = "";
  agent.color = row.color;
  agent.enabled = true;
  agent.validated = false;
  agent.tool_permissions = adapters::ToolPermissionSet::fresh();
  return agent;
}

bool should_keep_agent_row(const adapters::HarnessRegistry& registry,
                           const std::set<std::string, std::less<>>& installed,
                           const adapters::AgentConfig& row) {
  const bool is_installed = installed.contains(row.id);
  if (registry.is_dynamic(row.id)) {
    if (!is_installed)
      log::info(kTarget, "reconcile: dropping dynamic agent row {} (not in installed-harnesses.yaml)",
                row.id);
    return is_installed;
  }
  if (is_installed || registry.is_builtin(row.id)) return true;
  log::info(kTarget, "reconcile: dropping orphan agent row {} (no installed-harnesses entry, not a built-in)",
            row.id);
  return false;
}

Result<void, StorageError> reconcile_installed_harnesses(const std::filesystem::path& root,
                                                         const std::filesystem::path& agents_file,
                                                         adapters::HarnessRegistry& registry) {
  auto result = reconcile(root, agents_file, registry);
  if (!result) {
    log::warn(kTarget, "installed-harness reconciliation failed at boot: {}", result.error().display());
    log::error(kTarget, "installed-harness reconciliation failed at boot ({})", result.error().code());
  }
  return result;
}

}  // namespace tavrin::engine::harnesses

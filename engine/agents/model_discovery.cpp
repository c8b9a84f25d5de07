#include "engine/agents/model_discovery.hpp"

#include <map>
#include <mutex>
#include <system_error>

#include "adapters/managed_process.hpp"
#include "adapters/registry.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/app_context.hpp"
#include "engine/git/agent_git_env.hpp"
#include "engine/harnesses/harness_secret_store.hpp"

namespace tavrin::engine::agents {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::agent_operations";

using Clock = std::chrono::steady_clock;

// The instants of the last fruitless discoveries, by agent id.
class AttemptTable {
 public:
  bool blocked(std::string_view agent_id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = attempts_.find(agent_id);
    if (it == attempts_.end()) return false;
    if (now < it->second) return true;  // an age that cannot be computed blocks too
    return std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < kDiscoveryRetryAfter;
  }
  void record(std::string_view agent_id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    attempts_[std::string(agent_id)] = now;
  }
  void forget(std::string_view agent_id) {
    std::lock_guard lock(mutex_);
    if (auto it = attempts_.find(agent_id); it != attempts_.end()) attempts_.erase(it);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    attempts_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point, std::less<>> attempts_;
};

AttemptTable& model_attempts() {
  static AttemptTable table;
  return table;
}

AttemptTable& mode_attempts() {
  static AttemptTable table;
  return table;
}

void write_modes_cache(const std::filesystem::path& root, std::string_view agent_id,
                       const adapters::AgentModes& modes) {
  if (auto written = core::atomic_write(modes_cache_path(root, agent_id), core::write_json_pretty(modes));
      !written)
    log::warn(kTarget, "Failed to write modes cache for {}: {}", agent_id, written.error().display());
}

DiscoverySteps with_defaults(DiscoverySteps steps, const AppContext& ctx) {
  if (!steps.create_adapter) {
    steps.create_adapter = [registry = ctx.harness_registry](std::string_view agent_id,
                                                             const std::string& cli_path) {
      return create_agent_adapter(*registry, agent_id, cli_path);
    };
  }
  if (!steps.seed_via_handshake) steps.seed_via_handshake = seed_models_via_handshake;
  if (!steps.now) steps.now = [] { return Clock::now(); };
  return steps;
}

// The agent's program, or why there is none (already logged with `operation`).
std::optional<std::string> detect_program(AppContext& ctx, std::string_view agent_id,
                                          std::string_view operation) {
  auto detected = detect_agent(ctx, agent_id, DetectionMode::LocateOnly, false);
  if (!detected) {
    log::warn(kTarget, "{}: detect '{}' failed: {}", operation, agent_id, detected.error());
    return std::nullopt;
  }
  if (!detected->cli_path) {
    log::warn(kTarget, "{}: no CLI path for '{}'", operation, agent_id);
    return std::nullopt;
  }
  return detected->cli_path;
}

}  // namespace

std::vector<adapters::ModelOption> seed_models_via_handshake(AppContext& ctx, std::string_view agent_id,
                                                             adapters::AgentAdapter& adapter) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec || !std::filesystem::is_directory(cwd, ec)) cwd = "/tmp";
  adapters::SpawnConfig launch;
  launch.working_directory = cwd.string();
  launch.initial_prompt = "hello";
  launch.git_env = [](const std::string& dir) { return engine::git::agent_git_env(dir); };
  if (ctx.harness_registry->get(agent_id) && ctx.harness_secrets) {
    if (auto secret = ctx.harness_secrets->get(agent_id))
      launch.env.emplace_back(secret->env_key, secret->value);
  }
  auto spawned = adapter.spawn(launch);
  if (!spawned) {
    log::warn(kTarget, "seed_models_via_handshake: spawn '{}' failed: {}", agent_id,
              spawned.error().display());
    return {};
  }
  std::shared_ptr<adapters::ManagedProcess> process = std::move(*spawned);
  adapters::ConversationSettings handshake;
  handshake.working_directory = launch.working_directory;
  auto started = adapter.begin_conversation(*process, handshake);
  (void)process->child().kill();
  (void)process->child().wait();
  if (!started) {
    log::warn(kTarget, "seed_models_via_handshake: handshake '{}' failed: {}", agent_id,
              started.error().display());
    return {};
  }
  std::vector<adapters::ModelOption> models = started->models.value_or(std::vector<adapters::ModelOption>{});
  write_models_cache(ctx.paths->root, agent_id, models);
  if (started->modes) write_modes_cache(ctx.paths->root, agent_id, *started->modes);
  return models;
}

std::filesystem::path models_cache_path(const std::filesystem::path& root, std::string_view agent_id) {
  return root / "cache" / (std::string(agent_id) + "-models.json");
}

std::filesystem::path modes_cache_path(const std::filesystem::path& root, std::string_view agent_id) {
  return root / "cache" / (std::string(agent_id) + "-modes.json");
}

std::vector<adapters::ModelOption> read_models_cache(const std::filesystem::path& root,
                                                     std::string_view agent_id) {
  auto text = core::read_file_if_exists(models_cache_path(root, agent_id));
  if (!text || !*text) return {};
  auto models = core::read_json<std::vector<adapters::ModelOption>>(**text);
  return models ? std::move(*models) : std::vector<adapters::ModelOption>{};
}

void write_models_cache(const std::filesystem::path& root, std::string_view agent_id,
                        const std::vector<adapters::ModelOption>& models) {
  if (auto written = core::atomic_write(models_cache_path(root, agent_id), core::write_json_pretty(models));
      !written) {
    log::warn(kTarget, "Failed to write models cache for {}: {}", agent_id, written.error().display());
  }
}

std::optional<adapters::AgentModes> read_modes_cache(const std::filesystem::path& root,
                                                     std::string_view agent_id) {
  auto text = core::read_file_if_exists(modes_cache_path(root, agent_id));
  if (!text || !*text) return std::nullopt;
  auto modes = core::read_json<adapters::AgentModes>(**text);
  if (!modes) return std::nullopt;
  return std::move(*modes);
}

Result<std::shared_ptr<adapters::AgentAdapter>, std::string> create_agent_adapter(
    const adapters::HarnessRegistry& registry, std::string_view agent_id, const std::string& cli_path) {
  auto harness = registry.get(agent_id);
  if (!harness) return unexpected("Unknown agent: " + std::string(agent_id));
  return adapters::HarnessRegistry::instantiate_adapter(std::move(harness), cli_path);
}

std::vector<adapters::ModelOption> discover_and_cache_models(AppContext& ctx, std::string_view agent_id,
                                                             bool force, const DiscoverySteps& given) {
  const DiscoverySteps steps = with_defaults(given, ctx);
  const auto root = ctx.paths->root;
  auto cached = read_models_cache(root, agent_id);
  if (!force) {
    if (!cached.empty()) return cached;
    if (model_attempts().blocked(agent_id, steps.now())) return cached;
  }
  auto program = detect_program(ctx, agent_id, "discover_and_cache_models");
  if (!program) return cached;
  auto adapter = steps.create_adapter(agent_id, *program);
  if (!adapter) {
    log::warn(kTarget, "discover_and_cache_models: adapter '{}' unavailable: {}", agent_id, adapter.error());
    return cached;
  }
  auto listed = (*adapter)->list_models_cli();
  if (!listed) {
    log::warn(kTarget, "discover_and_cache_models: list_models_cli '{}' failed: {}", agent_id,
              listed.error().display());
  } else if (*listed) {
    if ((*listed)->empty()) {
      model_attempts().record(agent_id, steps.now());
      return cached;
    }
    model_attempts().forget(agent_id);
    write_models_cache(root, agent_id, **listed);
    return std::move(**listed);
  }
  auto seeded = steps.seed_via_handshake(ctx, agent_id, **adapter);
  if (!seeded.empty()) {
    model_attempts().forget(agent_id);
    return seeded;
  }
  model_attempts().record(agent_id, steps.now());
  return cached;
}

std::optional<adapters::AgentModes> discover_and_cache_modes(AppContext& ctx, std::string_view agent_id,
                                                             const DiscoverySteps& given) {
  const DiscoverySteps steps = with_defaults(given, ctx);
  const auto root = ctx.paths->root;
  if (auto cached = read_modes_cache(root, agent_id); cached && !cached->available.empty()) return cached;
  if (mode_attempts().blocked(agent_id, steps.now())) return std::nullopt;
  auto program = detect_program(ctx, agent_id, "discover_and_cache_modes");
  if (!program) return std::nullopt;
  auto adapter = steps.create_adapter(agent_id, *program);
  if (!adapter) {
    log::warn(kTarget, "discover_and_cache_modes: adapter '{}' unavailable: {}", agent_id, adapter.error());
    return std::nullopt;
  }
  (void)steps.seed_via_handshake(ctx, agent_id, **adapter);
  auto modes = read_modes_cache(root, agent_id);
  if (modes && !modes->available.empty()) {
    mode_attempts().forget(agent_id);
    return modes;
  }
  mode_attempts().record(agent_id, steps.now());
  return std::nullopt;
}

void clear_discovery_attempts() {
  model_attempts().clear();
  mode_attempts().clear();
}

}  // namespace tavrin::engine::agents

#include "engine/agents/model_discovery.hpp"

#include <filesystem>
#include <system_error>

#include "adapters/managed_process.hpp"
#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/agents/mode_taxonomy_cache.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/app_context.hpp"
#include "engine/git/agent_git_env.hpp"
#include "engine/harnesses/harness_secret_store.hpp"

namespace tavrin::engine::agents {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::agent_operations";

DiscoverySteps with_defaults(DiscoverySteps steps, const AppContext& ctx) {
  if (!steps.create_adapter) {
    steps.create_adapter = [registry = ctx.harness_registry](std::string_view agent_id,
                                                             const std::string& cli_path) {
      return create_agent_adapter(*registry, agent_id, cli_path);
    };
  }
  if (!steps.seed_via_handshake) steps.seed_via_handshake = seed_models_via_handshake;
  if (!steps.now) steps.now = [] { return DiscoveryClock::now(); };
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
  // Both writers keep what is stored when the handshake reported nothing.
  write_models_cache(agent_id, models);
  if (started->modes) write_mode_taxonomy_cache(agent_id, *started->modes);
  return models;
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
  auto cached = read_models_cache(agent_id);
  if (!force) {
    if (!cached.empty()) return cached;
    if (model_discovery_cooling_down(agent_id, steps.now())) return cached;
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
      note_model_discovery(agent_id, true, steps.now());
      return cached;
    }
    note_model_discovery(agent_id, false, steps.now());
    write_models_cache(agent_id, **listed);
    return std::move(**listed);
  }
  auto seeded = steps.seed_via_handshake(ctx, agent_id, **adapter);
  note_model_discovery(agent_id, seeded.empty(), steps.now());
  return seeded.empty() ? cached : seeded;
}

std::optional<adapters::AgentModes> discover_and_cache_modes(AppContext& ctx, std::string_view agent_id,
                                                             const DiscoverySteps& given) {
  const DiscoverySteps steps = with_defaults(given, ctx);
  if (auto cached = read_mode_taxonomy_cache(agent_id); cached && !cached->available.empty()) return cached;
  if (mode_discovery_cooling_down(agent_id, steps.now())) return std::nullopt;
  auto program = detect_program(ctx, agent_id, "discover_and_cache_modes");
  if (!program) return std::nullopt;
  auto adapter = steps.create_adapter(agent_id, *program);
  if (!adapter) {
    log::warn(kTarget, "discover_and_cache_modes: adapter '{}' unavailable: {}", agent_id, adapter.error());
    return std::nullopt;
  }
  (void)steps.seed_via_handshake(ctx, agent_id, **adapter);
  auto modes = read_mode_taxonomy_cache(agent_id);
  const bool found = modes && !modes->available.empty();
  note_mode_discovery(agent_id, found, steps.now());
  if (!found) return std::nullopt;
  return modes;
}

}  // namespace tavrin::engine::agents

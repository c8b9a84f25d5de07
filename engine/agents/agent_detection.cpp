#include "engine/agents/agent_detection.hpp"

#include "adapters/acp/handshake_probe.hpp"
#include "adapters/agents_file.hpp"
#include "core/log.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "engine/agents/canonical_agent_list.hpp"
#include "engine/agents/cli_version_probe.hpp"
#include "engine/agents/handshake_cache.hpp"
#include "engine/agents/program_lookup.hpp"
#include "engine/app_context.hpp"
#include "engine/harnesses/harness_update_service.hpp"

namespace tavrin::engine::agents {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::agent_operations";

using adapters::DetectionMethod;
using adapters::HarnessDescriptor;
using adapters::SharedDescriptor;

enum class FoundVia { Managed, Custom, SearchPath };

AgentDetectResult bypass_result(const HarnessDescriptor& harness, const std::string& path, FoundVia via,
                                const std::string& missing,
                                std::optional<std::string> version = std::nullopt) {
  AgentDetectResult r = detect_result_found(harness, path, std::move(version));
  r.message = harness.cli_binary +
              (via == FoundVia::Managed
                   ? " CLI found at its managed install location after bypassing the missing saved "
                     "custom path ("
                   : " CLI found on PATH after bypassing the missing saved custom path (") +
              missing + ").";
  return r;
}

// The result of a program found one way or another, with the missing saved path it bypassed.
ResolvedAgentCli found_via(const HarnessDescriptor& harness, const std::string& path, FoundVia via,
                           const std::optional<std::string>& missing) {
  if (!missing || via == FoundVia::Custom)
    return {detect_result_found(harness, path, std::nullopt), std::nullopt};
  return {bypass_result(harness, path, via, *missing), missing};
}

// The installed ACP runner may have moved; the installation service re-resolves it.
Result<void, std::string> maybe_refresh_runner_cache(AppContext&, const HarnessDescriptor& harness) {
  if (!harness.is_dynamic) return {};
  return unexpected(std::string("runner re-resolution is not available in this build"));
}

// Refreshes the runner cache and reads the harness again (the old one when it is gone).
SharedDescriptor refreshed_harness(AppContext& ctx, const SharedDescriptor& harness,
                                   std::string_view agent_id) {
  if (auto refreshed = maybe_refresh_runner_cache(ctx, *harness); !refreshed) {
    log::warn(kTarget, "acp_install: maybe_refresh_runner_cache for {} failed: {}", agent_id,
              refreshed.error());
  }
  auto again = ctx.harness_registry->get(agent_id);
  return again ? again : harness;
}

// The new `cli_binary` when the refresh changed it to an executable file, else the found path when it is one.
std::optional<std::string> refreshed_program_choice(const std::string& old_binary,
                                                    const std::string& new_binary, const std::string& found) {
  if (new_binary != old_binary && is_executable_file(new_binary)) return new_binary;
  if (is_executable_file(found)) return found;
  return std::nullopt;
}

ResolvedAgentCli locate_version_probe_harness(const HarnessDescriptor& harness,
                                              const adapters::AgentConfig& entry) {
  if (entry.cli_path) {
    if (is_regular_file(*entry.cli_path))
      return {detect_result_found(harness, *entry.cli_path, std::nullopt), {}};
    if (auto hit = locate_with_which(harness.cli_binary)) {
      return {bypass_result(harness, *hit, FoundVia::SearchPath, *entry.cli_path), entry.cli_path};
    }
    return {detect_result_not_found(harness), {}};
  }
  if (harness.resolved_cli_binary && is_regular_file(*harness.resolved_cli_binary)) {
    return {detect_result_found(harness, *harness.resolved_cli_binary, std::nullopt), {}};
  }
  if (auto hit = locate_with_which(harness.cli_binary))
    return {detect_result_found(harness, *hit, std::nullopt), {}};
  return {detect_result_not_found(harness), {}};
}

Result<ResolvedAgentCli, std::string> probe_version_probe_harness(AppContext& ctx,
                                                                  const HarnessDescriptor& harness,
                                                                  const adapters::AgentConfig& entry,
                                                                  bool strict,
                                                                  const core::RunLimits& limits) {
  std::optional<std::string> program;
  std::optional<std::string> missing;
  if (entry.cli_path && is_regular_file(*entry.cli_path)) {
    program = entry.cli_path;
  } else if (entry.cli_path) {
    missing = entry.cli_path;
    program = locate_with_which(harness.cli_binary);
  } else if (harness.resolved_cli_binary && is_regular_file(*harness.resolved_cli_binary)) {
    program = harness.resolved_cli_binary;
  } else {
    program = locate_with_which(harness.cli_binary);
  }
  if (!program) return ResolvedAgentCli{detect_result_not_found(harness), std::nullopt};

  std::optional<std::string> version;
  if (auto probed = probe_cli_version(*program, limits)) {
    version = std::move(*probed);
  } else if (strict) {
    return unexpected(std::move(probed.error()));
  }
  record_detected_cli_version(ctx, harness.id, version);
  if (missing)
    return ResolvedAgentCli{bypass_result(harness, *program, FoundVia::SearchPath, *missing, version),
                            missing};
  return ResolvedAgentCli{detect_result_found(harness, *program, version), std::nullopt};
}

ResolvedAgentCli locate_acp_harness(AppContext& ctx, const SharedDescriptor& harness,
                                    const adapters::AgentConfig& entry) {
  std::optional<std::string> missing;
  if (entry.cli_path && !is_regular_file(*entry.cli_path)) missing = entry.cli_path;
  if (harness->resolved_cli_binary && is_executable_file(*harness->resolved_cli_binary)) {
    return found_via(*harness, *harness->resolved_cli_binary, FoundVia::Managed, missing);
  }
  if (entry.cli_path && is_executable_file(*entry.cli_path)) {
    return {detect_result_found(*harness, *entry.cli_path, std::nullopt), std::nullopt};
  }
  if (harness->resolved_cli_binary && is_executable_file(harness->cli_binary)) {
    return found_via(*harness, harness->cli_binary, FoundVia::Managed, missing);
  }
  auto hit = locate_with_which(harness->cli_binary);
  if (!hit) {
    if (!missing) return {detect_result_not_found(*harness), std::nullopt};
    AgentDetectResult r;
    r.message = "Custom cli_path does not exist: " + *missing;
    r.cli_binary = harness_display_binary(*harness);
    return {std::move(r), std::nullopt};
  }
  auto current = refreshed_harness(ctx, harness, entry.id);
  auto program = refreshed_program_choice(harness->cli_binary, current->cli_binary, *hit);
  if (!program) return {detect_result_not_found(*current), std::nullopt};
  return found_via(*current, *program, FoundVia::SearchPath, missing);
}

ResolvedAgentCli handshake_acp_harness(AppContext& ctx, const SharedDescriptor& harness,
                                       const adapters::AgentConfig& entry,
                                       const std::optional<std::string>& cache_path,
                                       std::chrono::milliseconds limit) {
  std::optional<std::string> missing;
  if (entry.cli_path && !is_regular_file(*entry.cli_path)) missing = entry.cli_path;
  std::optional<std::string> pick;
  FoundVia via = FoundVia::SearchPath;
  if (harness->resolved_cli_binary && is_executable_file(*harness->resolved_cli_binary)) {
    pick = harness->resolved_cli_binary;
    via = FoundVia::Managed;
  } else if (entry.cli_path && is_executable_file(*entry.cli_path)) {
    pick = entry.cli_path;
    via = FoundVia::Custom;
  } else if (harness->resolved_cli_binary && is_executable_file(harness->cli_binary)) {
    pick = harness->cli_binary;
    via = FoundVia::Managed;
  } else {
    pick = locate_with_which(harness->cli_binary);
  }
  if (!pick) return {detect_result_not_found(*harness), std::nullopt};

  // The runner may have moved: check the pick once more against the refreshed harness.
  if (auto refreshed = maybe_refresh_runner_cache(ctx, *harness); !refreshed) {
    log::warn(kTarget, "acp_install: maybe_refresh_runner_cache for {} failed: {}", entry.id,
              refreshed.error());
  }
  auto current = ctx.harness_registry->get(entry.id);
  std::optional<std::string> program;
  if (via == FoundVia::Custom || !current) {
    if (is_executable_file(*pick)) program = pick;
  } else {
    program = refreshed_program_choice(harness->cli_binary, current->cli_binary, *pick);
  }
  if (!current) current = harness;
  if (!program) return {detect_result_not_found(*current), std::nullopt};

  if (auto cached = ctx.handshake_cache->get_fresh(entry.id, cache_path)) {
    if (cached->cli_path && is_executable_file(*cached->cli_path)) {
      cached->cli_binary = harness_display_binary(*current);
      return {std::move(*cached), std::nullopt};
    }
    ctx.handshake_cache->invalidate(entry.id);
  }

  auto handshake =
      adapters::acp::run_acp_handshake_probe(limit, *program, current->cli_args, current->cli_env);
  if (!handshake) {
    log::warn(kTarget, "ACP handshake failed for agent {} ({}): {}", entry.id, current->cli_binary,
              handshake.error());
    AgentDetectResult r;
    r.message = current->cli_binary + " ACP handshake failed: " + handshake.error();
    r.cli_path = *program;
    r.cli_binary = harness_display_binary(*current);
    r.cli_found = true;
    return {std::move(r), std::nullopt};
  }
  ResolvedAgentCli resolved = found_via(*current, *program, via, missing);
  if (resolved.result.success && !resolved.dangling_override) {
    ctx.handshake_cache->insert(entry.id, cache_path, resolved.result);
  }
  return resolved;
}

}  // namespace

std::optional<std::string> harness_display_binary(const HarnessDescriptor& harness) {
  if (!harness.is_dynamic) return harness.cli_binary;
  const std::string& source = harness.resolved_cli_binary ? *harness.resolved_cli_binary : harness.cli_binary;
  std::string name = std::filesystem::path(source).filename().string();
  if (name.empty()) return std::nullopt;
  std::string stem = core::ascii_lower(name);
  for (std::string_view ending : {".exe", ".cmd", ".bat"}) {
    if (stem.ends_with(ending)) stem.resize(stem.size() - ending.size());
  }
  // A package runner says nothing about which agent it starts.
  if (stem == "npx" || stem == "uvx") return std::nullopt;
  return name;
}

AgentDetectResult detect_result_found(const HarnessDescriptor& harness, const std::string& path,
                                      std::optional<std::string> version) {
  AgentDetectResult r;
  r.message = harness.cli_binary + " CLI found and accessible";
  r.cli_version = std::move(version);
  r.cli_path = core::to_utf8_lossy(path);
  r.cli_binary = harness_display_binary(harness);
  r.success = true;
  r.cli_found = true;
  return r;
}

AgentDetectResult detect_result_not_found(const HarnessDescriptor& harness) {
  AgentDetectResult r;
  r.message = harness.cli_binary + " CLI not found on host. Install it and ensure it's in PATH.";
  r.cli_binary = harness_display_binary(harness);
  return r;
}

bool version_is_newer(std::string_view latest, std::string_view installed) {
  auto a = core::Semver::parse(latest);
  auto b = core::Semver::parse(installed);
  if (a && b) return *a > *b;
  return latest != installed;
}

void record_detected_cli_version(AppContext& ctx, std::string_view agent_id,
                                 const std::optional<std::string>& probed) {
  if (!probed) return;
  auto version = core::extract_semver(*probed);
  if (!version) return;
  auto harness = ctx.harness_registry->get(agent_id);
  if (!harness || harness->profile.own_update_service) return;
  if (harness->detection == DetectionMethod::AcpInitializeHandshake) return;
  if (adapters::is_none(harness->latest_version_source)) return;
  if (!ctx.harness_update) return;

  const std::string extracted = version->to_string();
  auto status = ctx.harness_update->status(agent_id).value_or(engine::harnesses::HarnessUpdateStatus{});
  using State = engine::harnesses::HarnessUpdateState;
  if (status.installed_version == extracted || status.state == State::Checking ||
      status.state == State::Updating) {
    return;
  }
  status.installed_version = extracted;
  if (status.state != State::Failed) {
    if (status.latest_version) {
      status.state = version_is_newer(*status.latest_version, extracted) ? State::Available : State::UpToDate;
    } else {
      status.state = State::Unknown;
    }
  }
  ctx.harness_update->record_status(agent_id, std::move(status));
}

Result<ConfiguredAgent, std::string> load_configured_agent(AppContext& ctx, std::string_view agent_id) {
  auto path = ctx.agents_file_path();
  if (!path) return unexpected(std::move(path.error()));
  auto file = adapters::load_agents_file(*path, *ctx.harness_registry);
  if (!file) return unexpected(std::move(file.error()));
  const adapters::AgentConfig* entry = adapters::find_agent_entry(file->agents, agent_id);
  if (!entry) return unexpected("Agent not found: " + std::string(agent_id));
  auto harness = ctx.harness_registry->get(agent_id);
  if (!harness) return unexpected("Unknown agent: " + std::string(agent_id));
  return ConfiguredAgent{*entry, std::move(harness)};
}

Result<ResolvedAgentCli, std::string> resolve_agent_cli(AppContext& ctx, std::string_view agent_id,
                                                        DetectionMode mode, bool strict,
                                                        const DetectionBounds& bounds) {
  auto configured = load_configured_agent(ctx, agent_id);
  if (!configured) return unexpected(std::move(configured.error()));
  const adapters::AgentConfig* entry = &configured->entry;
  const adapters::SharedDescriptor& harness = configured->harness;
  const std::optional<std::string> cache_path =
      entry->cli_path ? entry->cli_path : harness->resolved_cli_binary;

  if (harness->detection == DetectionMethod::CliVersionProbe) {
    if (mode == DetectionMode::LocateOnly) return locate_version_probe_harness(*harness, *entry);
    return probe_version_probe_harness(ctx, *harness, *entry, strict, bounds.version_probe);
  }
  if (mode != DetectionMode::Handshake) return locate_acp_harness(ctx, harness, *entry);
  return handshake_acp_harness(ctx, harness, *entry, cache_path, bounds.handshake);
}

Result<AgentDetectResult, std::string> detect_agent(AppContext& ctx, std::string_view agent_id,
                                                    DetectionMode mode, bool strict,
                                                    const DetectionBounds& bounds) {
  auto resolved = resolve_agent_cli(ctx, agent_id, mode, strict, bounds);
  if (!resolved) return unexpected(std::move(resolved.error()));
  AgentDetectResult result = std::move(resolved->result);
  if (!resolved->dangling_override) return result;
  const std::string dangling = *resolved->dangling_override;

  auto remains = [&result] {
    result.message += " The stale override remains configured.";
    return result;
  };
  auto path = ctx.agents_file_path();
  if (!path) {
    log::warn(kTarget, "agent_detect: self-heal for {} skipped: {}", agent_id, path.error());
    return remains();
  }
  core::LockGuard lock = ctx.agents_file_lock->lock();
  auto file = adapters::read_or_create_agents_file(*path, *ctx.harness_registry);
  if (!file) {
    log::warn(kTarget, "agent_detect: self-heal for {} skipped: {}", agent_id, file.error());
    return remains();
  }
  adapters::AgentConfig* entry = adapters::find_agent_entry(file->agents, agent_id);
  if (!entry || entry->cli_path != dangling || is_regular_file(dangling)) return remains();
  entry->cli_path.reset();
  if (auto saved = adapters::save_agents_file(*path, *file); !saved) {
    log::warn(kTarget, "agent_detect: self-heal for {} could not save agents.yaml: {}", agent_id,
              saved.error());
    return remains();
  }

  log::info(kTarget, "agent_detect: cleared dangling cli_path override for {}: {}", agent_id, dangling);
  (void)announce_agents_changed(ctx, std::move(file->agents), agent_id, std::move(lock));
  result.message += " The stale override was cleared.";
  result.stale_override_cleared = true;
  if (result.success && mode == DetectionMode::Handshake) {
    auto harness = ctx.harness_registry->get(agent_id);
    if (harness && harness->detection == DetectionMethod::AcpInitializeHandshake) {
      ctx.handshake_cache->insert(agent_id, harness->resolved_cli_binary, result);
    }
  }
  return result;
}

}  // namespace tavrin::engine::agents

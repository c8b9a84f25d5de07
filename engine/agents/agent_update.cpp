#include "engine/agents/agent_update.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/agents/cli_version_probe.hpp"

namespace tavrin::engine::agents {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::agent_operations";

std::string_view caller_name(Caller caller) {
  return caller == Caller::Local ? "Local" : "Remote";
}

// A remote change of `cli_path` to a new value must match where this host finds the program.
bool guarded(Caller initiator, const adapters::AgentConfig& stored, const adapters::AgentConfig& change) {
  return initiator == Caller::Remote && change.cli_path && change.cli_path != stored.cli_path;
}

bool same_canonical_path(const std::string& a, const std::string& b) {
  std::error_code error;
  auto ca = std::filesystem::canonical(a, error);
  if (error) return false;
  auto cb = std::filesystem::canonical(b, error);
  if (error) return false;
  return ca == cb;
}

}  // namespace

Result<CanonicalAgentList, std::string> agent_update(AppContext& ctx, adapters::AgentConfig entry,
                                                     Caller initiator) {
  for (;;) {
    auto path = ctx.agents_file_path();
    if (!path) return unexpected(std::move(path.error()));
    auto file = adapters::load_agents_file(*path, *ctx.harness_registry);
    if (!file) return unexpected(std::move(file.error()));
    const adapters::AgentConfig* stored = adapters::find_agent_entry(file->agents, entry.id);
    if (!stored) return unexpected("Agent not found: " + entry.id);

    // The slow host detection runs before the lock is taken.
    const bool detected = guarded(initiator, *stored, entry);
    std::optional<std::string> location;
    if (detected) {
      auto resolved = resolve_agent_cli(ctx, entry.id, DetectionMode::LocateOnly, false);
      if (resolved) {
        location = resolved->result.cli_path;
      } else {
        log::warn(kTarget, "agent_update: host detect failed for changed cli_path on {}: {}", entry.id,
                  resolved.error());
      }
    }
    const bool matches = location && entry.cli_path && same_canonical_path(*entry.cli_path, *location);

    core::LockGuard lock = ctx.agents_file_lock->lock();
    auto current = adapters::read_or_create_agents_file(*path, *ctx.harness_registry);
    if (!current) return unexpected(std::move(current.error()));
    adapters::AgentConfig* target = adapters::find_agent_entry(current->agents, entry.id);
    if (!target) return unexpected("Agent not found: " + entry.id);
    if (guarded(initiator, *target, entry)) {
      if (!detected) continue;  // the stored path changed in between: detect again
      if (!matches) {
        return unexpected(
            "cli_path '" + *entry.cli_path + "' does not match the host-detected location for " + entry.id +
            " (host detected: " + core::optional_text(location) +
            "). For security, portal users can only set cli_path to a value the host discovered via "
            "Detect on this machine. Click Detect again to refresh, or edit custom paths via the "
            "desktop app.");
      }
    }
    if (target->cli_path != entry.cli_path) {
      log::info(kTarget, "agent_update: cli_path changed for {}: {} -> {} (initiator: {})", entry.id,
                core::optional_text(target->cli_path), core::optional_text(entry.cli_path),
                caller_name(initiator));
    }
    const std::string agent_id = entry.id;
    *target = std::move(entry);
    TAVRIN_TRY(adapters::save_agents_file(*path, *current));
    return announce_agents_changed(ctx, std::move(current->agents), agent_id, std::move(lock));
  }
}

Result<AgentDetectResult, std::string> test_agent_connection(AppContext& ctx, std::string_view agent_id) {
  auto configured = load_configured_agent(ctx, agent_id);
  if (!configured) return unexpected(std::move(configured.error()));
  const adapters::AgentConfig* entry = &configured->entry;
  const adapters::SharedDescriptor& harness = configured->harness;
  if (harness->detection == adapters::DetectionMethod::AcpInitializeHandshake) {
    return detect_agent(ctx, agent_id, DetectionMode::Handshake, false);
  }
  if (!entry->cli_path) return detect_agent(ctx, agent_id, DetectionMode::VersionProbe, false);

  const std::string& custom = *entry->cli_path;
  AgentDetectResult result;
  result.cli_path = custom;
  result.cli_binary = harness_display_binary(*harness);
  std::error_code error;
  if (!std::filesystem::exists(custom, error) || error) {
    result.message = "CLI path does not exist on host: " + custom;
    return result;
  }
  auto probed = probe_cli_version(custom);
  if (!probed) {
    result.message = "Binary at " + custom + " on host failed to execute";
    return result;
  }
  const std::string lowered = core::ascii_lower(*probed);
  result.cli_version = *probed;
  if (lowered.find(harness->cli_binary) != std::string::npos) {
    result.success = result.cli_found = true;
    result.message = harness->cli_binary + " CLI found at " + custom + " on host";
  } else {
    result.message =
        "Binary at " + custom + " on host is not the " + harness->cli_binary + " CLI (got: " + *probed + ")";
  }
  return result;
}

Result<void, std::string> update_agent_entry_for_account(AppContext& ctx, std::string_view agent_id,
                                                         const std::optional<std::string>& account_id) {
  auto path = ctx.agents_file_path();
  if (!path) return unexpected(std::move(path.error()));
  core::LockGuard lock = ctx.agents_file_lock->lock();
  auto file = adapters::read_or_create_agents_file(*path, *ctx.harness_registry);
  if (!file) return unexpected(std::move(file.error()));
  adapters::AgentConfig* entry = adapters::find_agent_entry(file->agents, agent_id);
  if (!entry) return unexpected("Agent not found: " + std::string(agent_id));
  if (entry->default_account_id == account_id) return {};
  entry->default_account_id = account_id;
  TAVRIN_TRY(adapters::save_agents_file(*path, *file));
  (void)announce_agents_changed(ctx, std::move(file->agents), agent_id, std::move(lock));
  return {};
}

}  // namespace tavrin::engine::agents

#include "cli/commands/agent_engine.hpp"

#include <fmt/core.h>

#include "adapters/registry.hpp"
#include "core/app_config.hpp"
#include "core/log.hpp"
#include "core/storage_paths.hpp"
#include "engine/agents/agent_auth_probe.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/dispatcher.hpp"
#include "engine/dispatchers/logging_sink.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/harnesses/installed_harness_storage.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::string_view kLogTarget = "tavrin_cli::commands::agent_engine";

AuthStatus from_engine(engine::agents::AuthStatus status) {
  switch (status) {
    case engine::agents::AuthStatus::Authenticated:
      return AuthStatus::Authenticated;
    case engine::agents::AuthStatus::LoggedOut:
      return AuthStatus::LoggedOut;
    case engine::agents::AuthStatus::NotApplicable:
      return AuthStatus::NotApplicable;
    case engine::agents::AuthStatus::Unknown:
      return AuthStatus::Unknown;
  }
  return AuthStatus::Unknown;
}

AuthProbeResult from_engine(const engine::agents::AgentAuthProbeResult& probe) {
  AuthProbeResult out;
  out.agent_id = probe.agent_id;
  out.account_id = probe.account_id;
  out.auth_status = from_engine(probe.auth_status);
  if (probe.method) {
    out.method = *probe.method == adapters::AuthProbeMethod::OAuth ? AuthMethod::OAuth : AuthMethod::ApiKey;
  }
  out.checked_at = probe.checked_at;
  out.detail = probe.detail;
  return out;
}

class ContextAgentEngine : public AgentEngine {
 public:
  explicit ContextAgentEngine(std::shared_ptr<engine::AppContext> ctx) : ctx_(std::move(ctx)) {}

  Result<std::vector<AgentConfig>, std::string> read_agents_file() override {
    auto snapshot = TAVRIN_TRY_VALUE(ctx_->read_agents_file());
    std::vector<AgentConfig> agents;
    for (const auto& agent : snapshot.agents) {
      agents.push_back({agent.id, agent.name, agent.provider, agent.enabled, agent.cli_path});
    }
    return agents;
  }

  std::optional<HarnessDescriptor> harness(std::string_view id) override {
    auto descriptor = ctx_->harness_registry->get(id);
    if (!descriptor) return std::nullopt;
    return HarnessDescriptor{descriptor->display_name, descriptor->cli_binary,
                             descriptor->resolved_cli_binary, descriptor->is_dynamic};
  }

  AgentDetection detect_agent(std::string_view id, bool not_dynamic) override {
    // Built-in harnesses are run for their version; registered ones only located.
    auto mode =
        not_dynamic ? engine::agents::DetectionMode::VersionProbe : engine::agents::DetectionMode::LocateOnly;
    auto result = engine::agents::detect_agent(*ctx_, id, mode, false);
    if (!result) return AgentDetection{false, result.error(), std::nullopt, std::nullopt};
    return AgentDetection{result->success, result->message, result->cli_version, result->cli_path};
  }

  std::vector<AuthProbeResult> probe_all_agent_auth() override {
    std::vector<AuthProbeResult> out;
    auto probes = engine::agents::agent_auth_probe_all(*ctx_, true);
    if (!probes) {
      log::warn(kLogTarget, "agent login-state probes failed: {}", probes.error());
      return out;
    }
    for (const auto& probe : *probes) out.push_back(from_engine(probe));
    return out;
  }

  Result<std::vector<InstalledHarness>, std::string> installed_harnesses() override {
    auto loaded = engine::harnesses::load_installed_harnesses(
        engine::harnesses::installed_harnesses_path(ctx_->storage_paths().root));
    if (!loaded) return unexpected(loaded.error().display());
    std::vector<InstalledHarness> out;
    for (const auto& harness : loaded->harnesses) out.push_back({harness.id, harness.registry_version});
    return out;
  }

  Result<LoginSpec, std::string> login_spec(std::string_view /*agent_id*/,
                                            const HarnessDescriptor& harness) override {
    return unexpected(
        fmt::format("{} login recipes are not available in this build yet", harness.display_name));
  }

  bool valid_account_id(std::string_view account_id) override {
    return engine::harnesses::validate_account_id(account_id).has_value();
  }

  std::optional<HarnessAccount> find_account(std::string_view account_id) override {
    if (!ctx_->harness_accounts) return std::nullopt;
    auto account = ctx_->harness_accounts->find(account_id);
    if (!account) return std::nullopt;
    return HarnessAccount{account->id, account->agent_id, account->label.value_or("")};
  }

  Result<std::vector<HarnessAccount>, std::string> accounts_for_agent(
      std::string_view /*agent_id*/) override {
    return unexpected(std::string("listing managed accounts is not available in this build yet"));
  }

  std::optional<std::pair<std::string, std::string>> account_config_dir_env(
      std::string_view agent_id, std::string_view account_id) override {
    if (!ctx_->harness_accounts) return std::nullopt;
    return ctx_->harness_accounts->account_config_dir_env(agent_id, account_id);
  }

  Result<AuthProbeResult, std::string> probe_agent_auth(
      std::string_view agent_id, const std::optional<std::string>& account_id) override {
    auto probe = TAVRIN_TRY_VALUE(engine::agents::agent_auth_probe(*ctx_, agent_id, account_id, true, false));
    return from_engine(probe);
  }

  Result<void, std::string> finalize_account_reauth(std::string_view agent_id,
                                                    std::string_view account_id) override {
    if (!ctx_->harness_accounts)
      return unexpected(std::string("That account is not registered for this harness on this host."));
    const auto& store = *ctx_->harness_accounts;
    return engine::harnesses::finalize_account_reauth(
        store, agent_id, account_id, store.account_dir(agent_id, account_id), core::home_dir());
  }

 private:
  std::shared_ptr<engine::AppContext> ctx_;
};

}  // namespace

Result<std::shared_ptr<AgentEngine>, std::string> open_engine_context(const std::string& root) {
  auto paths = core::StoragePaths::create(root);
  auto settings = core::load_app_config(paths.config_file);
  if (!settings) return unexpected(fmt::format("initialize storage: {}", settings.error().display()));
  engine::HostHandles host;
  host.projects_dir = paths.projects;
  host.relay_connection = std::make_shared<engine::cloud::SharedRelayConnection>("cli");
  host.encryption_manager = std::make_shared<engine::cloud::EncryptionManager>();
  host.sequence_manager = std::make_shared<engine::cloud::SequenceManager>();
  auto ctx =
      engine::AppContext::create(engine::ContextConfig{std::move(paths), std::move(*settings)},
                                 std::make_shared<engine::dispatchers::LoggingSink>(), std::move(host));
  return std::shared_ptr<AgentEngine>(std::make_shared<ContextAgentEngine>(std::move(ctx)));
}

}  // namespace tavrin::cli::commands

#pragma once

// An engine context for the agent commands, holding whatever a test puts in.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/agent_engine.hpp"

namespace tavrin::testing {

class FakeAgentEngine : public cli::commands::AgentEngine {
 public:
  using AgentConfig = cli::commands::AgentConfig;
  using HarnessDescriptor = cli::commands::HarnessDescriptor;
  using AgentDetection = cli::commands::AgentDetection;
  using AuthProbeResult = cli::commands::AuthProbeResult;

  Result<std::vector<AgentConfig>, std::string> agents = std::vector<AgentConfig>{};
  std::map<std::string, HarnessDescriptor> harnesses;
  std::map<std::string, AgentDetection> detections;
  std::vector<AuthProbeResult> probes;
  Result<std::vector<cli::commands::InstalledHarness>, std::string> installed =
      std::vector<cli::commands::InstalledHarness>{};
  cli::commands::LoginSpec spec;
  std::vector<cli::commands::HarnessAccount> accounts;
  std::map<std::string, Result<AuthProbeResult, std::string>> probe_after_login;
  std::optional<std::string> reauth_error;
  std::vector<std::string> reauthed;
  std::atomic<int> detect_calls{0};

  Result<std::vector<AgentConfig>, std::string> read_agents_file() override { return agents; }
  std::optional<HarnessDescriptor> harness(std::string_view id) override {
    auto it = harnesses.find(std::string(id));
    if (it == harnesses.end()) return std::nullopt;
    return it->second;
  }
  AgentDetection detect_agent(std::string_view id, bool) override {
    ++detect_calls;
    auto it = detections.find(std::string(id));
    if (it == detections.end()) return AgentDetection{false, "not installed", std::nullopt, std::nullopt};
    return it->second;
  }
  std::vector<AuthProbeResult> probe_all_agent_auth() override { return probes; }
  Result<std::vector<cli::commands::InstalledHarness>, std::string> installed_harnesses() override {
    return installed;
  }
  Result<cli::commands::LoginSpec, std::string> login_spec(std::string_view,
                                                           const HarnessDescriptor&) override {
    return spec;
  }
  bool valid_account_id(std::string_view id) override { return id.find('/') == std::string_view::npos; }
  std::optional<cli::commands::HarnessAccount> find_account(std::string_view id) override {
    for (const auto& account : accounts) {
      if (account.id == id) return account;
    }
    return std::nullopt;
  }
  Result<std::vector<cli::commands::HarnessAccount>, std::string> accounts_for_agent(
      std::string_view agent) override {
    std::vector<cli::commands::HarnessAccount> out;
    for (const auto& account : accounts) {
      if (account.agent_id == agent) out.push_back(account);
    }
    return out;
  }
  std::optional<std::pair<std::string, std::string>> account_config_dir_env(
      std::string_view agent, std::string_view account) override {
    return std::pair<std::string, std::string>(
        agent == "codex" ? "CODEX_HOME" : "CLAUDE_CONFIG_DIR",
        "/accounts/" + std::string(agent) + "/" + std::string(account));
  }
  Result<AuthProbeResult, std::string> probe_agent_auth(std::string_view agent,
                                                        const std::optional<std::string>& account) override {
    auto it = probe_after_login.find(std::string(agent));
    if (it != probe_after_login.end()) return it->second;
    return AuthProbeResult{std::string(agent), account, cli::commands::AuthStatus::Authenticated,
                           std::nullopt,       1,       std::nullopt};
  }
  Result<void, std::string> finalize_account_reauth(std::string_view, std::string_view account) override {
    reauthed.emplace_back(account);
    if (reauth_error) return unexpected(*reauth_error);
    return {};
  }
};

}  // namespace tavrin::testing

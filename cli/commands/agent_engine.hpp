#pragma once

// What the agent commands use of the engine context they open in-process: the
// configured agents, the harness registry, detection and login-state probes,
// the installed-harness list and the managed accounts. The commands see the
// engine only through this interface, so they can be exercised without it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands/agent_output.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// One configured agent of `agents.yaml`.
struct AgentConfig {
  std::string id;
  std::string name;
  std::string provider;
  bool enabled = true;
  std::optional<std::string> cli_path;
};

/// A registered harness.
struct HarnessDescriptor {
  std::string display_name;
  std::string binary_name;                  ///< the program's name, e.g. "codex"
  std::optional<std::string> program_path;  ///< the descriptor's own program path
  bool dynamic = false;                     ///< registered at run time from the ACP registry
};

/// What detecting one agent found.
struct AgentDetection {
  bool found = false;
  std::string message;  ///< why it was not found
  std::optional<std::string> version;
  std::optional<std::string> path;
};

/// One row of `installed-harnesses.yaml`.
struct InstalledHarness {
  std::string id;
  std::string version;
};

/// How an agent's program logs in.
struct LoginSpec {
  struct Command {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  /// The alternative offered when there is no login command.
  struct ApiKeyAlternative {
    enum class Kind { None, Pipe, SettingsKey };
    Kind kind = Kind::None;
    std::vector<std::string> pipe_args;  ///< Pipe: arguments of the agent's program
    std::string key_name;                ///< SettingsKey: the settings key
  };
  std::optional<Command> command;
  ApiKeyAlternative api_key;
};

/// A managed account created by the desktop program.
struct HarnessAccount {
  std::string id;
  std::string agent_id;
  std::string label;
};

class AgentEngine {
 public:
  virtual ~AgentEngine() = default;

  /// The configured agents in file order; the read or parse error text.
  virtual Result<std::vector<AgentConfig>, std::string> read_agents_file() = 0;
  /// The registered harness of an id, if any.
  virtual std::optional<HarnessDescriptor> harness(std::string_view id) = 0;
  /// Detects one agent's program; safe to call from several threads at once.
  virtual AgentDetection detect_agent(std::string_view id, bool not_dynamic) = 0;
  /// Login states of every configured agent (subprocess probes, no provider tokens).
  virtual std::vector<AuthProbeResult> probe_all_agent_auth() = 0;
  /// The installed harnesses; the read error text.
  virtual Result<std::vector<InstalledHarness>, std::string> installed_harnesses() = 0;

  /// The agent's login recipe; the error text when recipes cannot be had.
  virtual Result<LoginSpec, std::string> login_spec(std::string_view agent_id,
                                                    const HarnessDescriptor& harness) = 0;
  /// Whether an account id is acceptable at all.
  virtual bool valid_account_id(std::string_view account_id) = 0;
  /// A managed account by id ("system" is none).
  virtual std::optional<HarnessAccount> find_account(std::string_view account_id) = 0;
  /// The managed accounts of a harness, in stored order; the error text when
  /// they cannot be listed.
  virtual Result<std::vector<HarnessAccount>, std::string> accounts_for_agent(std::string_view agent_id) = 0;
  /// `CLAUDE_CONFIG_DIR` or `CODEX_HOME` for a managed account's directory.
  virtual std::optional<std::pair<std::string, std::string>> account_config_dir_env(
      std::string_view agent_id, std::string_view account_id) = 0;
  /// Probes one agent's login state now (for an account when given).
  virtual Result<AuthProbeResult, std::string> probe_agent_auth(
      std::string_view agent_id, const std::optional<std::string>& account_id) = 0;
  /// Stamps a managed account's re-authentication after a successful login.
  virtual Result<void, std::string> finalize_account_reauth(std::string_view agent_id,
                                                            std::string_view account_id) = 0;
};

/// Builds the engine context of the data root inside this process, without
/// contacting a running engine; "initialize storage: {}" on failure.
Result<std::shared_ptr<AgentEngine>, std::string> open_engine_context(const std::string& root);

}  // namespace tavrin::cli::commands

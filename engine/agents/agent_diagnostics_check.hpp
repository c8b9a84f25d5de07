#pragma once

// One agent's entry in the diagnostics report: is its program installed, is
// its own login signed in, and how does a user log in from a terminal.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/agents/harness_command_names.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

enum class AuthReadiness { Ready, NeedsLogin, Unknown };

struct AgentDiagnosticsCheck {
  std::optional<std::string> version;
  /// The probe's detail, only when the probe itself failed.
  std::optional<std::string> auth_detail;
  std::optional<std::string> login_command;
  bool installed = false;
  /// True exactly when `auth_detail` is present.
  bool probe_failed = false;
  AuthReadiness auth = AuthReadiness::Unknown;

  friend bool operator==(const AgentDiagnosticsCheck&, const AgentDiagnosticsCheck&) = default;
};

/// The login recipe of a harness for a terminal; none when it has none.
using LoginCommandLookup = std::function<std::optional<LoginCommand>(const adapters::HarnessDescriptor&)>;

/// True when a probe's detail shows that the probe itself failed (spawning,
/// pipes, waiting, a time-out, the task, the ACP exchange).
bool is_probe_failure_detail(std::string_view detail);

/// Detects the program (with its version, a failed probe fatal), and when
/// installed probes the system login (a cached answer younger than 300 s is
/// used) and sorts the answer. Errors: "AppContext is required for agent
/// diagnostics", the detection's and the probe's texts.
Result<AgentDiagnosticsCheck, std::string> check_agent_for_diagnostics(AppContext* ctx,
                                                                       std::string_view agent_id,
                                                                       const LoginCommandLookup& login = {});

}  // namespace tavrin::engine::agents

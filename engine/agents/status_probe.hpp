#pragma once

// How each harness tells whether its program is signed in (the status recipe
// of its login recipe), and the runner that carries a recipe out. A probe
// never fails: whatever goes wrong comes back as status unknown with a detail.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/registry.hpp"
#include "engine/agents/auth_status_cache.hpp"

namespace tavrin::engine::agents {

struct StatusProbe;

/// Run the program with arguments and match its output, within a time limit.
struct CommandStatusProbe {
  std::vector<std::string> args;
  /// A JSON object whose boolean under this key says signed in or not.
  std::optional<std::string> json_flag;
  std::optional<std::string> success_marker;
  std::optional<std::string> failure_marker;
  std::chrono::seconds limit{15};
};

/// The presence of one of these files means signed in ("~/" is the home folder).
struct CredentialFilesStatusProbe {
  std::vector<std::string> paths;
  engine::agents::AuthStatus absent_status = engine::agents::AuthStatus::LoggedOut;
};

/// An API key in one of these variables means signed in; otherwise the fallback decides.
struct ApiKeyEnvStatusProbe {
  std::vector<std::string> names;
  std::shared_ptr<const StatusProbe> fallback;
};

/// An ACP initialize handshake within a time limit.
struct AcpHandshakeStatusProbe {
  std::chrono::seconds limit{60};
};

/// No probe.
struct NotApplicableStatusProbe {};

struct StatusProbe {
  std::variant<CommandStatusProbe, CredentialFilesStatusProbe, ApiKeyEnvStatusProbe, AcpHandshakeStatusProbe,
               NotApplicableStatusProbe>
      kind;
};

/// The status recipe of a harness: claude-code, codex and gemini have their
/// own; a dynamically registered cursor runs `status`; every other
/// dynamically registered harness does an ACP handshake; anything else has none.
StatusProbe login_status_probe(const adapters::HarnessDescriptor& harness);

/// The recipe that decides after following ApiKeyEnv fallbacks.
const StatusProbe& innermost_probe(const StatusProbe& probe);
/// True for Command and ACP handshake recipes, which need a located program.
bool probe_needs_program(const StatusProbe& probe);

/// What a probe found.
struct StatusProbeOutcome {
  engine::agents::AuthStatus status = engine::agents::AuthStatus::Unknown;
  std::optional<adapters::AuthProbeMethod> method;
  std::optional<std::string> detail;
};

/// Everything a probe runs with.
struct StatusProbeInput {
  std::string program;
  std::vector<std::string> cli_args;
  std::vector<std::pair<std::string, std::string>> cli_env;
  /// A managed account's configuration folder variable; empty for the own login.
  std::vector<std::pair<std::string, std::string>> account_env;
  std::optional<std::string> home;
  /// A snapshot of the process environment.
  std::map<std::string, std::string> env;
};

/// Carries `probe` out. Command output is matched line by line against the
/// JSON flag, and when no line decides, as one JSON value; then against the
/// failure marker (logged_out) and the success marker (authenticated). A run
/// past the limit is unknown with "status probe timed out after {N}s".
StatusProbeOutcome run_status_probe(const StatusProbe& probe, const StatusProbeInput& input);

/// The process environment as a map (invalid UTF-8 replaced; later duplicates win).
std::map<std::string, std::string> environment_snapshot();

}  // namespace tavrin::engine::agents

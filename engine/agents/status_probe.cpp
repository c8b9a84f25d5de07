#include "engine/agents/status_probe.hpp"

#include <nlohmann/json.hpp>

#include "adapters/acp/handshake_probe.hpp"
#include "core/json_value.hpp"
#include "core/process_run.hpp"
#include "core/text.hpp"
#include "engine/agents/program_lookup.hpp"

extern char** environ;

namespace tavrin::engine::agents {

namespace {

using adapters::AuthProbeMethod;

StatusProbeOutcome outcome(AuthStatus status, std::optional<AuthProbeMethod> method,
                           std::optional<std::string> detail) {
  return StatusProbeOutcome{status, method, std::move(detail)};
}

// The JSON flag of one value: signed in, signed out, or nothing said.
std::optional<bool> flag_of(const nlohmann::json& value, const std::string& flag) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(flag);
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<bool> json_flag_answer(const std::string& output, const std::string& flag) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    auto line = core::parse_json_value(core::trim(std::string_view(output).substr(start, end - start)));
    if (line) {
      if (auto answer = flag_of(*line, flag)) return answer;
    }
    start = end + 1;
  }
  // A program may print its status as one multi-line value.
  auto whole = core::parse_json_value(core::trim(output));
  if (whole) return flag_of(*whole, flag);
  return std::nullopt;
}

std::map<std::string, std::string> child_environment(const StatusProbeInput& input,
                                                     const std::vector<std::string>& removed) {
  std::map<std::string, std::string> env = input.env;
  for (const auto& name : removed) env.erase(name);
  for (const auto& [name, value] : input.cli_env) env[name] = value;
  for (const auto& [name, value] : input.account_env) env[name] = value;
  return env;
}

StatusProbeOutcome run_command(const CommandStatusProbe& probe, const StatusProbeInput& input,
                               const std::vector<std::string>& removed) {
  core::SpawnOptions options(input.program, probe.args);
  options.env_clear();
  for (const auto& [name, value] : child_environment(input, removed)) options.env_set(name, value);
  core::RunLimits limits;
  limits.wait_limit = probe.limit;
  auto run = core::run_with_limit(options, limits);
  if (!run) {
    if (run.error().kind == core::RunError::Kind::TimedOut) {
      return outcome(AuthStatus::Unknown, std::nullopt,
                     "status probe timed out after " + std::to_string(probe.limit.count()) + "s");
    }
    return outcome(AuthStatus::Unknown, std::nullopt, "status probe failed: " + run.error().message);
  }
  const std::string output = core::to_utf8_lossy(run->out) + "\n" + core::to_utf8_lossy(run->err);
  if (probe.json_flag) {
    if (auto signed_in = json_flag_answer(core::to_utf8_lossy(run->out), *probe.json_flag)) {
      if (*signed_in)
        return outcome(AuthStatus::Authenticated, AuthProbeMethod::OAuth, *probe.json_flag + " is true");
      return outcome(AuthStatus::LoggedOut, std::nullopt, *probe.json_flag + " is false");
    }
  }
  if (probe.failure_marker && output.find(*probe.failure_marker) != std::string::npos) {
    return outcome(AuthStatus::LoggedOut, std::nullopt, *probe.failure_marker);
  }
  if (probe.success_marker && output.find(*probe.success_marker) != std::string::npos) {
    return outcome(AuthStatus::Authenticated, std::nullopt, *probe.success_marker);
  }
  const std::string code = run->status.code ? std::to_string(*run->status.code) : "none";
  return outcome(AuthStatus::Unknown, std::nullopt,
                 "status probe gave no recognised answer (exit code " + code + ")");
}

StatusProbeOutcome run_probe(const StatusProbe& probe, const StatusProbeInput& input,
                             std::vector<std::string> removed) {
  if (const auto* command = std::get_if<CommandStatusProbe>(&probe.kind))
    return run_command(*command, input, removed);
  if (const auto* files = std::get_if<CredentialFilesStatusProbe>(&probe.kind)) {
    for (const auto& path : files->paths) {
      std::string full = path;
      if (path.starts_with("~/")) {
        if (!input.home) return outcome(AuthStatus::Unknown, std::nullopt, "home folder is unknown");
        full = (std::filesystem::path(*input.home) / path.substr(2)).string();
      }
      if (is_regular_file(full))
        return outcome(AuthStatus::Authenticated, AuthProbeMethod::OAuth, full + " exists");
    }
    return outcome(files->absent_status, std::nullopt, std::nullopt);
  }
  if (const auto* keys = std::get_if<ApiKeyEnvStatusProbe>(&probe.kind)) {
    if (input.account_env.empty()) {
      for (const auto& name : keys->names) {
        auto it = input.env.find(name);
        if (it != input.env.end() && !core::trim(it->second).empty()) {
          return outcome(AuthStatus::Authenticated, AuthProbeMethod::ApiKey, name + " is set");
        }
      }
    }
    if (!keys->fallback) return outcome(AuthStatus::Unknown, std::nullopt, std::nullopt);
    removed.insert(removed.end(), keys->names.begin(), keys->names.end());
    return run_probe(*keys->fallback, input, std::move(removed));
  }
  if (const auto* acp = std::get_if<AcpHandshakeStatusProbe>(&probe.kind)) {
    auto env = child_environment(input, removed);
    std::vector<std::pair<std::string, std::string>> pairs(env.begin(), env.end());
    auto handshake = adapters::acp::run_acp_handshake_probe(acp->limit, input.program, input.cli_args, pairs);
    if (!handshake) return outcome(AuthStatus::Unknown, std::nullopt, handshake.error());
    return outcome(AuthStatus::Authenticated, std::nullopt, std::string("ACP handshake succeeded"));
  }
  return outcome(AuthStatus::NotApplicable, std::nullopt, std::nullopt);
}

std::shared_ptr<const StatusProbe> make(StatusProbe probe) {
  return std::make_shared<const StatusProbe>(std::move(probe));
}

}  // namespace

StatusProbe login_status_probe(const adapters::HarnessDescriptor& harness) {
  using namespace std::chrono_literals;
  if (harness.id == adapters::kClaudeCodeId) {
    return {ApiKeyEnvStatusProbe{
        {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"},
        make({CommandStatusProbe{{"auth", "status", "--json"}, "loggedIn", {}, {}, 15s}})}};
  }
  if (harness.id == adapters::kCodexId) {
    return {CommandStatusProbe{{"login", "status"}, std::nullopt, "Logged in", "Not logged in", 15s}};
  }
  if (harness.id == adapters::kGeminiId) {
    return {ApiKeyEnvStatusProbe{{"GEMINI_API_KEY"},
                                 make({CredentialFilesStatusProbe{{"~/.gemini/oauth_creds.json"},
                                                                  engine::agents::AuthStatus::LoggedOut}})}};
  }
  if (harness.is_dynamic && harness.id == "cursor") {
    return {CommandStatusProbe{{"status"}, std::nullopt, "Logged in as", "Not logged in", 15s}};
  }
  if (harness.is_dynamic) return {AcpHandshakeStatusProbe{60s}};
  return {NotApplicableStatusProbe{}};
}

const StatusProbe& innermost_probe(const StatusProbe& probe) {
  const StatusProbe* current = &probe;
  while (const auto* keys = std::get_if<ApiKeyEnvStatusProbe>(&current->kind)) {
    if (!keys->fallback) break;
    current = keys->fallback.get();
  }
  return *current;
}

bool probe_needs_program(const StatusProbe& probe) {
  const auto& inner = innermost_probe(probe);
  return std::holds_alternative<CommandStatusProbe>(inner.kind) ||
         std::holds_alternative<AcpHandshakeStatusProbe>(inner.kind);
}

StatusProbeOutcome run_status_probe(const StatusProbe& probe, const StatusProbeInput& input) {
  return run_probe(probe, input, {});
}

std::map<std::string, std::string> environment_snapshot() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env[core::to_utf8_lossy(text.substr(0, eq))] = core::to_utf8_lossy(text.substr(eq + 1));
  }
  return env;
}

}  // namespace tavrin::engine::agents

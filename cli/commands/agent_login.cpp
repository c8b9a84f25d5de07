#include "cli/commands/agent_login.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace tavrin::cli::commands {

namespace {

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// While the login program owns the terminal, Ctrl-C is its business: it gets
// the signal from the terminal, and this process must outlive it. A handler
// (not SIG_IGN) keeps the child's own disposition at its default across exec.
class SigintShield {
 public:
  SigintShield() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
  }
  ~SigintShield() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
  }
  SigintShield(const SigintShield&) = delete;
  SigintShield& operator=(const SigintShield&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

std::string working_directory() {
  if (auto home = core::home_dir_from_env()) return home->string();
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

std::string unknown_agent_message(const std::vector<AgentConfig>& agents, std::string_view requested) {
  std::vector<std::string> ids;
  for (const auto& agent : agents) ids.push_back(sanitize_for_terminal(agent.id));
  return fmt::format("Unknown agent '{}'. Known agents: {}. Run `tavrin agent detect` to list them.",
                     sanitize_for_terminal(requested), join(ids, ", "));
}

std::string api_key_hint(std::string_view binary_name, const LoginSpec::ApiKeyAlternative& alternative) {
  using Kind = LoginSpec::ApiKeyAlternative::Kind;
  if (alternative.kind == Kind::Pipe) {
    std::vector<std::string> args;
    for (const auto& arg : alternative.pipe_args) args.push_back(sanitize_for_terminal(arg));
    return fmt::format("Use an API key instead: pipe it to `{} {}`.", sanitize_for_terminal(binary_name),
                       join(args, " "));
  }
  if (alternative.kind == Kind::SettingsKey) {
    return fmt::format("Use an API key instead: add a {} key for this agent in Tavrin's agent settings.",
                       sanitize_for_terminal(alternative.key_name));
  }
  return {};
}

Result<std::optional<std::string>, std::string> validate_login_account(
    std::string_view agent_id, std::string_view display_name, const std::optional<std::string>& account,
    AgentEngine& engine) {
  if (!account) return std::optional<std::string>();
  auto trimmed = core::trim(*account);
  if (trimmed.empty() || trimmed == "system") return std::optional<std::string>();
  if (agent_id != "claude-code" && agent_id != "codex") {
    return unexpected(fmt::format("{} does not support managed accounts. Run the command without --account.",
                                  display_name));
  }
  if (trimmed == "new") {
    return unexpected(
        fmt::format("Adding a managed account is done from the Tavrin desktop app or web portal. Run without "
                    "--account to log in "
                    "this machine's own {}.",
                    display_name));
  }
  if (!engine.valid_account_id(trimmed)) return unexpected(std::string("That account id is not valid."));
  return std::optional<std::string>(std::string(trimmed));
}

Result<int, std::string> run_agent_login_with(const LoginArgs& args, AgentEngine& engine,
                                              OutputStreams& out) {
  auto format = TAVRIN_TRY_VALUE(parse_agent_output_format(args.format));
  auto agents = TAVRIN_TRY_VALUE(engine.read_agents_file());
  const AgentConfig* agent = nullptr;
  for (const auto& a : agents) {
    if (a.id == args.agent) agent = &a;
  }
  auto harness = agent ? engine.harness(agent->id) : std::nullopt;
  if (!agent || !harness) return unexpected(unknown_agent_message(agents, args.agent));

  auto display = sanitize_for_terminal(harness->display_name);
  auto recipe = TAVRIN_TRY_VALUE(engine.login_spec(agent->id, *harness));
  if (!recipe.command) {
    auto message = fmt::format("{} has no login command Tavrin can run.", display);
    if (auto hint = api_key_hint(harness->binary_name, recipe.api_key); !hint.empty()) message += " " + hint;
    return unexpected(message);
  }

  auto account = TAVRIN_TRY_VALUE(validate_login_account(agent->id, display, args.account, engine));
  std::optional<std::pair<std::string, std::string>> account_variable;
  if (account) {
    auto found = engine.find_account(*account);
    if (!found || found->agent_id != agent->id) {
      auto message = fmt::format("Account {} is not registered for {} on this host.",
                                 sanitize_for_terminal(*account), display);
      auto others = TAVRIN_TRY_VALUE(engine.accounts_for_agent(agent->id));
      if (others.empty()) {
        message += fmt::format(" {} has no managed accounts here.", display);
      } else {
        message += fmt::format(" Accounts for {}:", display);
        for (const auto& other : others) {
          message +=
              fmt::format("\n  {}  {}", sanitize_for_terminal(other.id), sanitize_for_terminal(other.label));
        }
      }
      return unexpected(message);
    }
    account_variable = engine.account_config_dir_env(agent->id, *account);
    if (!account_variable) {
      return unexpected(fmt::format("Could not prepare the config directory for account {}.",
                                    sanitize_for_terminal(*account)));
    }
  }

  std::string program;
  if (agent->cli_path && is_regular_file(*agent->cli_path)) {
    program = *agent->cli_path;
  } else if (harness->program_path && is_regular_file(*harness->program_path)) {
    program = *harness->program_path;
  } else {
    const char* path_env = std::getenv("PATH");
    auto found = core::find_program_in_path(harness->binary_name, path_env ? path_env : "");
    if (!found) {
      return unexpected(
          fmt::format("{} CLI not found on this host. Install it and make sure `{}` is on PATH, then retry.",
                      display, sanitize_for_terminal(harness->binary_name)));
    }
    program = *found;
  }

  core::SpawnOptions options(program, recipe.command->args);
  for (const auto& [name, value] : recipe.command->env) options.env_set(name, value);
  if (account_variable) options.env_set(account_variable->first, account_variable->second);
  options.working_directory = working_directory();
  options.new_process_group = false;  // stays in the terminal's foreground group
  options.kill_on_drop = false;

  if (::isatty(STDIN_FILENO) == 0) {
    (void)out.write_err(
        fmt::format("Warning: stdin is not a terminal. {} login may need to read a pasted code; run this "
                    "from an interactive shell "
                    "(ssh -t).\n",
                    display));
  }
  (void)out.write_err(
      account ? fmt::format("Logging in {} (managed account {})\n", display, sanitize_for_terminal(*account))
              : fmt::format("Logging in {}\n", display));
  std::vector<std::string> shown;
  for (const auto& [name, value] : recipe.command->env) shown.push_back(name + "=" + shell_quote(value));
  shown.push_back(shell_quote(program));
  for (const auto& arg : recipe.command->args) shown.push_back(shell_quote(arg));
  (void)out.write_err(fmt::format("Running: {}\n\n", sanitize_for_terminal(join(shown, " "))));

  std::optional<int> exit_code;
  {
    SigintShield shield;
    auto child = core::spawn(options);
    if (!child) return unexpected(fmt::format("Could not start {}: {}", program, child.error().message));
    auto status = child->wait();
    if (!status) return unexpected(fmt::format("Could not start {}: {}", program, status.error().message));
    exit_code = status->code;
  }

  AuthProbeResult probe;
  if (auto probed = engine.probe_agent_auth(agent->id, account)) {
    probe = std::move(*probed);
  } else {
    auto now = core::now_ms();
    probe = AuthProbeResult{agent->id,
                            account,
                            AuthStatus::Unknown,
                            std::nullopt,
                            now < 0 ? 0 : static_cast<std::uint64_t>(now),
                            probed.error()};
  }
  bool authenticated = probe.auth_status == AuthStatus::Authenticated;
  if (authenticated && account) {
    if (auto stamped = engine.finalize_account_reauth(agent->id, *account); !stamped) {
      (void)out.write_err(fmt::format("Warning: logged in, but could not update account {}: {}\n",
                                      sanitize_for_terminal(*account),
                                      sanitize_for_terminal(stamped.error())));
    }
  }
  (void)out.write_err("\n");

  std::string report;
  if (format == OutputFormat::Json) {
    nlohmann::ordered_json outcome;
    outcome["agent_id"] = agent->id;
    if (account) outcome["account_id"] = *account;
    outcome["exit_code"] = exit_code ? nlohmann::ordered_json(*exit_code) : nlohmann::ordered_json();
    outcome["authenticated"] = authenticated;
    outcome["auth"] = probe.write_json();
    report = outcome.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else {
    if (!exit_code) {
      report += fmt::format("{} login was interrupted.\n", display);
    } else if (*exit_code != 0) {
      report += fmt::format("{} login exited with status {}.\n", display, *exit_code);
    }
    report += auth_status_verdict(probe.auth_status);
    if (!authenticated && probe.detail) report += "  " + sanitize_for_terminal(*probe.detail);
    report += "\n";
  }
  (void)out.write_out(report);
  out.flush_out();
  return authenticated ? 0 : 1;
}

Result<int, std::string> run_agent_login(const LoginArgs& args, const CommandContext& context) {
  TAVRIN_TRY(parse_agent_output_format(args.format));
  auto engine = TAVRIN_TRY_VALUE(open_engine_context(context.root));
  return run_agent_login_with(args, *engine, context.io());
}

}  // namespace tavrin::cli::commands

// The Claude Code adapter's identity, detection and launch. The stdin side is
// in control_requests.cpp, the output side in line_parser.cpp.

#include "adapters/claude/claude_adapter.hpp"

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "adapters/claude/claude_cli.hpp"
#include "adapters/managed_process.hpp"
#include "adapters/prompt_attachments.hpp"
#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::claude {

namespace {

constexpr std::string_view kProcessTarget = "tavrin_adapters::claude::process";

// Arguments longer than this are cut in the launch's log line.
constexpr std::size_t kShownArgumentBytes = 80;

std::optional<std::filesystem::path> engine_config_dir() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return std::filesystem::path(dir);
  if (auto home = core::home_dir_from_env()) return *home / ".claude";
  return std::nullopt;
}

// Two spellings of one folder: compared component by component, so doubled
// or trailing separators make no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  auto components = [](const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
      if (!part.empty()) parts.push_back(part.string());
    }
    return parts;
  };
  return components(a) == components(b);
}

// A path as argument text: canonical when it resolves, else as given.
std::string path_argument(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return core::to_utf8_lossy(ec ? path.string() : canonical.string());
}

std::string shown_arguments(const std::vector<std::string>& args) {
  std::string shown;
  for (const auto& arg : args) {
    if (!shown.empty()) shown += ' ';
    shown += '"';
    if (arg.size() > kShownArgumentBytes) {
      shown += core::truncate_utf8(arg, kShownArgumentBytes);
      shown += "...";
    } else {
      shown += arg;
    }
    shown += '"';
  }
  return shown;
}

// The system prompt of a launch in the three shapes the command line knows.
struct SystemPromptShape {
  enum class Kind { HarnessDefault, Replace, Append } kind = Kind::HarnessDefault;
  std::string text;
  std::optional<std::filesystem::path> file;
};

SystemPromptShape system_prompt_shape(const std::optional<SystemPromptPlan>& plan) {
  if (!plan) return {};
  if (plan->append_only && plan->append_file) return {SystemPromptShape::Kind::Append, {}, plan->append_file};
  if (plan->system_prompt) return {SystemPromptShape::Kind::Replace, *plan->system_prompt, plan->append_file};
  if (plan->append_file) return {SystemPromptShape::Kind::Append, {}, plan->append_file};
  return {};
}

}  // namespace

std::vector<std::string> claude_permission_modes() {
  return {"plan", "default", "acceptEdits", "auto", "bypassPermissions"};
}

ClaudeAdapter::ClaudeAdapter(std::string cli_path)
    : ClaudeAdapter(std::move(cli_path), engine_config_dir(), [] { return Clock::now(); }) {}

ClaudeAdapter::ClaudeAdapter(std::string cli_path, std::optional<std::filesystem::path> config_dir,
                             std::function<Clock::time_point()> now)
    : cli_path_(std::move(cli_path)), now_(now ? std::move(now) : [] { return Clock::now(); }) {
  session_.config_dir = std::move(config_dir);
}

std::shared_ptr<AgentAdapter> make_claude_adapter(const std::string& cli_path) {
  return std::make_shared<ClaudeAdapter>(cli_path);
}

bool ClaudeAdapter::is_bypass_mode(std::string_view mode) const {
  return mode == "bypassPermissions" || mode == "dontAsk";
}

std::optional<std::filesystem::path> ClaudeAdapter::config_dir() const {
  std::lock_guard lock(session_mutex_);
  return session_.config_dir;
}

ClaudeSessionState ClaudeAdapter::session_state() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

Result<AgentDetection, AdapterError> ClaudeAdapter::detect() {
  core::Semver minimum;
  if (descriptor()) minimum = descriptor()->min_version;
  std::optional<std::string> override_path;
  if (!cli_path_.empty()) override_path = cli_path_;
  DetectionOutcome outcome = detect_claude_cli(override_path, minimum);
  if (!outcome.valid || !outcome.version) return unexpected(AdapterError::detection_failed(outcome.message));
  std::string path = cli_path_;
  if (path.empty()) {
    if (auto found = find_claude_cli()) path = found->string();
  }
  return AgentDetection{std::move(path), *outcome.version};
}

// ---- Launch ----

void ClaudeAdapter::note_launch(const SpawnConfig& config) {
  std::optional<std::filesystem::path> account;
  for (const auto& [name, value] : config.env) {
    if (name == "CLAUDE_CONFIG_DIR" && !value.empty()) {
      account = value;
      break;
    }
  }
  std::lock_guard lock(session_mutex_);
  if (account && (!session_.config_dir || !same_folder(*session_.config_dir, *account))) {
    session_.config_dir = std::move(account);
    session_.transcript_path.reset();
  }
  session_.working_dir = config.working_directory;
}

Result<std::vector<std::string>, AdapterError> ClaudeAdapter::build_args(const SpawnConfig& config) {
  std::vector<std::string> args = {"--input-format", "stream-json", "--output-format",
                                   "stream-json",    "--verbose",   "--include-partial-messages"};
  if (config.mcp) {
    if (!config.mcp->config_file)
      return unexpected(AdapterError::spawn_failed(
          "Claude (ConfigFileFlag) spawned without config_path; lifecycle invariant violated"));
    args.insert(args.end(), {"--mcp-config", core::to_utf8_lossy(config.mcp->config_file->string()),
                             "--permission-prompt-tool", "mcp__tavrin__permission_prompt"});
  }
  // Kept whatever the mode: it only allows switching to bypass later. As root
  // the real program refuses it unless IS_SANDBOX=1 is set (see README).
  args.emplace_back("--allow-dangerously-skip-permissions");
  if (config.permission_mode && !config.permission_mode->empty())
    args.insert(args.end(), {"--permission-mode", *config.permission_mode});

  const SystemPromptShape prompt = system_prompt_shape(config.system_prompt);
  if (prompt.kind == SystemPromptShape::Kind::Replace) {
    args.insert(args.end(), {"--append-system-prompt", prompt.text});
    if (prompt.file)
      args.insert(args.end(), {"--append-system-prompt-file", core::to_utf8_lossy(prompt.file->string())});
  } else if (prompt.kind == SystemPromptShape::Kind::Append) {
    args.insert(args.end(), {"--append-system-prompt-file", core::to_utf8_lossy(prompt.file->string()),
                             "--exclude-dynamic-system-prompt-sections"});
  }

  // The interface carries the effort as a text; empty means none was chosen.
  if (!config.reasoning_effort.empty()) {
    if (config.reasoning_effort == "ultra")
      args.insert(args.end(), {"--effort", "xhigh", "--settings", "{\"ultracode\":true}"});
    else
      args.insert(args.end(), {"--effort", config.reasoning_effort});
  }
  if (config.model && !config.model->empty()) args.insert(args.end(), {"--model", *config.model});
  if (const auto& resume = config.resume.conversation_id; resume && !resume->empty()) {
    args.insert(args.end(), {"--resume", *resume});
    auto fork = config.resume.metadata.find("fork_pending");
    if (fork != config.resume.metadata.end() && fork->second->is_boolean() && fork->second->get<bool>())
      args.emplace_back("--fork-session");
  }
  for (AttachmentFolder folder : {AttachmentFolder::Images, AttachmentFolder::Files}) {
    // Created owner-only first; a folder that cannot be made is still named.
    auto ensured = ensure_attachment_folder(folder);
    std::optional<std::filesystem::path> path =
        ensured ? std::optional(*ensured) : attachment_folder_path(folder);
    if (path) args.insert(args.end(), {"--add-dir", path_argument(*path)});
  }
  for (const auto& dir : config.extra_dirs) args.insert(args.end(), {"--add-dir", path_argument(dir)});
  return args;
}

Result<std::shared_ptr<ManagedProcess>, AdapterError> ClaudeAdapter::spawn(const SpawnConfig& config) {
  std::string program = !config.cli_path.empty() ? config.cli_path : cli_path_;
  if (program.empty()) {
    auto found = find_claude_cli();
    if (!found) return unexpected(std::move(found.error()));
    program = found->string();
  }
  note_launch(config);
  auto args = build_args(config);
  if (!args) return unexpected(std::move(args.error()));
  if (log::enabled(log::Level::Info, kProcessTarget))
    log::info(kProcessTarget, "Spawning claude: {} {}", program, shown_arguments(*args));

  core::SpawnOptions options(program, std::move(*args));
  if (!config.working_directory.empty()) options.working_directory = config.working_directory;
  options.stdin_mode = core::Stdio::Pipe;
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Pipe;
  if (config.git_env) {
    for (const auto& [name, value] : config.git_env(config.working_directory)) options.env_set(name, value);
  }
  for (const auto& [name, value] : config.env) options.env_set(name, value);
  auto child = core::spawn(options);
  if (!child)
    return unexpected(AdapterError::spawn_failed("Failed to spawn claude: " + child.error().message));
  core::OwnedFd stderr_pipe = child->take_stderr();
  if (!stderr_pipe)
    return unexpected(AdapterError::spawn_failed("Failed to capture stderr from claude process"));
  auto process = std::make_shared<ManagedProcess>(std::move(*child));
  process->stderr_tap = start_stderr_tail(std::move(stderr_pipe));
  {
    std::lock_guard lock(process_mutex_);
    process_ = process;
  }
  return process;
}

}  // namespace tavrin::adapters::claude

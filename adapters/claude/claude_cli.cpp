#include "adapters/claude/claude_cli.hpp"

#include <cstdlib>
#include <system_error>

#include "adapters/version_probe.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/process_run.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::claude {

const std::string_view kClaudeNotFound =
    "Claude Code CLI not found. Install it with: npm install -g @anthropic-ai/claude-code";

namespace {

constexpr std::string_view kTarget = "tavrin_adapters::claude::detection";

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

ClaudeCliSearch ClaudeCliSearch::from_environment() {
  ClaudeCliSearch search;
  if (const char* path = std::getenv("PATH")) search.path = path;
  search.home = core::home_dir_from_env();
  return search;
}

Result<std::filesystem::path, AdapterError> find_claude_cli(const ClaudeCliSearch& search) {
  if (search.path) {
    if (auto found = core::find_program_in_path("claude", *search.path)) {
      log::debug(kTarget, "Found claude CLI via PATH: {}", *found);
      return std::filesystem::path(*found);
    }
  }
  std::vector<std::filesystem::path> candidates;
  if (search.home) candidates.push_back(*search.home / ".local" / "bin" / "claude");
  candidates.insert(candidates.end(), search.system_fallbacks.begin(), search.system_fallbacks.end());
  for (const auto& candidate : candidates) {
    if (regular_file(candidate)) {
      log::info(kTarget, "Found claude CLI at fallback location: {}", candidate.string());
      return candidate;
    }
  }
  return unexpected(AdapterError::cli_not_found(std::string(kClaudeNotFound)));
}

Result<core::Semver, AdapterError> read_cli_version(const std::filesystem::path& program,
                                                    std::string_view name) {
  core::SpawnOptions options(program.string(), {"--version"});
  options.new_process_group = false;
  // Generous: the engine's caller bounds the whole detection itself.
  auto ran = core::run_with_limit(options, core::RunLimits{std::chrono::minutes(2), std::chrono::seconds(2)});
  if (!ran)
    return unexpected(AdapterError::detection_failed("Failed to run --version: " + ran.error().message));
  if (!ran->status.success())
    return unexpected(AdapterError::detection_failed(std::string(name) +
                                                     " --version failed: " + core::to_utf8_lossy(ran->err)));
  return parse_version_output(core::to_utf8_lossy(ran->out));
}

DetectionOutcome detect_claude_cli(const std::optional<std::string>& cli_path_override,
                                   const core::Semver& minimum, const ClaudeCliSearch& search) {
  std::filesystem::path program;
  if (cli_path_override) {
    if (!regular_file(*cli_path_override))
      return detection_failed_outcome(AdapterError::cli_not_found(
          "Custom CLI path does not exist or is not a file: " + *cli_path_override));
    log::info(kTarget, "Using custom CLI path override: {}", *cli_path_override);
    program = *cli_path_override;
  } else {
    auto found = find_claude_cli(search);
    if (!found) return detection_failed_outcome(found.error());
    program = std::move(*found);
  }
  auto version = read_cli_version(program, "claude");
  if (!version) return detection_failed_outcome(version.error());
  return version_outcome("Claude Code", *version, minimum);
}

}  // namespace tavrin::adapters::claude

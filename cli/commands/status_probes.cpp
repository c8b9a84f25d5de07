#include "cli/commands/status_probes.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <future>
#include <system_error>

#include "cli/commands/credentials_file.hpp"
#include "cli/commands/offline_stop.hpp"
#include "cli/commands/runtime_client.hpp"
#include "core/process.hpp"
#include "core/process_run.hpp"
#include "core/semver.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

struct BuiltinAgent {
  const char* name;
  const char* program;
};

constexpr std::array<BuiltinAgent, 3> kBuiltinAgents = {
    {{"Claude Code", "claude"}, {"Codex", "codex"}, {"Gemini", "gemini"}}};

// Where Claude Code lives when it is not on PATH.
std::vector<std::string> claude_fallback_candidates() {
  std::vector<std::string> out;
  if (auto home = core::home_dir()) out.push_back((*home / ".local/bin/claude").string());
  out.emplace_back("/opt/homebrew/bin/claude");
  out.emplace_back("/usr/local/bin/claude");
  return out;
}

// A built-in agent's program and the version it reports. The adapters own
// the full detection; the report needs only "found with a version".
AgentStatusEntry detect_builtin(const BuiltinAgent& agent) {
  AgentStatusEntry entry{agent.name, std::nullopt, false};
  const char* path_env = std::getenv("PATH");
  std::optional<std::string> program;
  if (auto found = core::find_program_in_path(agent.program, path_env ? path_env : "")) program = *found;
  if (!program && std::string_view(agent.program) == "claude") {
    for (const auto& candidate : claude_fallback_candidates()) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  if (!program) return entry;
  auto ran = core::run_with_limit(core::SpawnOptions(*program, {"--version"}), {});
  if (!ran || !ran->status.success()) return entry;
  if (auto version = core::extract_semver(core::to_utf8_lossy(ran->out))) {
    entry.version = version->to_string();
    entry.detected = true;
  }
  return entry;
}

std::optional<std::string> beside_executable(std::string_view name) {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto candidate = self.parent_path() / name;
  if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  return std::nullopt;
}

}  // namespace

SessionSummary summarize_sessions(const std::filesystem::path& work_items) {
  SessionSummary summary;
  std::error_code error;
  std::filesystem::directory_iterator entries(work_items, error);
  if (error) return summary;
  for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries); it.increment(error)) {
    if (error) break;
    if (!it->path().filename().string().ends_with(".yaml")) continue;
    auto saved = read_saved_session(it->path());
    if (!saved) continue;
    if (saved->record.archived) continue;
    ++summary.by_status[saved->status];
    ++summary.total;
  }
  return summary;
}

std::optional<std::string> find_helper_program(std::string_view name) {
  if (auto beside = beside_executable(name)) return beside;
  const char* path_env = std::getenv("PATH");
  if (auto found = core::find_program_in_path(name, path_env ? path_env : "")) return *found;
  return std::nullopt;
}

StatusProbes run_status_probes(const core::StoragePaths& paths) {
  auto port = std::async(std::launch::async, [&] { return loopback_port_listening(paths.mcp_port_file); });
  auto key =
      std::async(std::launch::async, [&] { return resolve_api_key("production", paths.root).has_value(); });
  auto sessions = std::async(std::launch::async, [&] { return summarize_sessions(paths.work_items); });
  std::vector<std::future<AgentStatusEntry>> agents;
  for (const auto& agent : kBuiltinAgents) {
    agents.push_back(std::async(std::launch::async, [agent] { return detect_builtin(agent); }));
  }

  StatusProbes probes;
  probes.engine_port = port.get();
  probes.api_key_configured = key.get();
  probes.sessions = sessions.get();
  for (auto& agent : agents) probes.agents.push_back(agent.get());
  return probes;
}

StatusProbes collect_status_probes(const core::StoragePaths& paths) {
  auto probes = run_status_probes(paths);
  probes.mcp_helper_path = find_helper_program("tavrin-mcp");
  probes.analytics_path = find_helper_program("tavrin-analytics");
  return probes;
}

}  // namespace tavrin::cli::commands

#pragma once

// The facts of the local status report: is an engine listening, is a host key
// available, the saved sessions by status, the built-in agents, the helper
// programs and the schedules. Every probe turns its failures into absence; no
// engine is needed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/storage_paths.hpp"
#include "core/time.hpp"

namespace tavrin::cli::commands {

struct AgentStatusEntry {
  std::string name;                    ///< "Claude Code", "Codex" or "Gemini"
  std::optional<std::string> version;  ///< dotted semantic version when detected
  bool detected = false;               ///< found with a readable version
};

struct SessionSummary {
  std::map<std::string, std::uint64_t> by_status;
  std::uint64_t total = 0;
};

struct ScheduleSummary {
  std::uint64_t total = 0;
  std::uint64_t enabled = 0;
  std::optional<core::SystemTime> next_fire_at;
};

struct StatusProbes {
  std::vector<AgentStatusEntry> agents;  ///< always Claude Code, Codex, Gemini
  std::optional<std::string> mcp_helper_path;
  std::optional<std::string> analytics_path;
  SessionSummary sessions;
  /// None while this program cannot read the schedules store.
  std::optional<ScheduleSummary> schedules;
  std::optional<std::uint16_t> engine_port;
  bool api_key_configured = false;
};

/// Runs the probes together, then looks for the helper programs.
StatusProbes collect_status_probes(const core::StoragePaths& paths);

/// The probes alone: port, host key (of this data root), sessions, agents, schedules.
StatusProbes run_status_probes(const core::StoragePaths& paths);

/// Counts the non-archived work-item records of the folder by status.
SessionSummary summarize_sessions(const std::filesystem::path& work_items);

/// Finds `name` beside the running executable, else on PATH.
std::optional<std::string> find_helper_program(std::string_view name);

}  // namespace tavrin::cli::commands

#pragma once

// Finding one configured agent's command-line program, checking that it
// answers and learning its version, by the detection mode the caller asks
// for. On the way, `detect_agent` repairs one kind of stale configuration: a
// custom program path saved in agents.yaml that no longer names a file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/agents_file.hpp"
#include "adapters/registry.hpp"
#include "core/process_run.hpp"
#include "core/result.hpp"
#include "engine/agents/agent_detect_result.hpp"
#include "engine/agents/cli_version_probe.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

/// How deep a detection goes. For a harness detected by `--version`, both
/// VersionProbe and Handshake run the probe; for one detected by the ACP
/// handshake, only Handshake runs it and the other modes only locate.
enum class DetectionMode : std::uint8_t { LocateOnly = 0, VersionProbe = 1, Handshake = 2 };

/// The time limit of the ACP handshake of a detection.
inline constexpr std::chrono::seconds kDetectionHandshakeLimit{60};

/// How long a detection lets the agent's program run. The defaults are the
/// product's; tests shorten them so a hung program costs no real minutes.
struct DetectionBounds {
  /// The `--version` probe: the wait for the exit, then the grace per output pipe.
  core::RunLimits version_probe = kCliVersionProbeLimits;
  /// The ACP initialize handshake.
  std::chrono::milliseconds handshake = kDetectionHandshakeLimit;
};

/// An agent as the user configured it: its agents.yaml entry and its
/// registered harness.
struct ConfiguredAgent {
  adapters::AgentConfig entry;
  adapters::SharedDescriptor harness;
};

/// Reads the agent's entry from agents.yaml and finds its harness. Errors: the
/// agents.yaml load texts, "Agent not found: {}", "Unknown agent: {}".
Result<ConfiguredAgent, std::string> load_configured_agent(AppContext& ctx, std::string_view agent_id);

/// A detection result and the saved custom path that was bypassed because
/// it no longer names a file (only the two bypass results set it).
struct ResolvedAgentCli {
  AgentDetectResult result;
  std::optional<std::string> dangling_override;
};

/// Finds the agent's program and, by mode, probes or handshakes it; never
/// writes agents.yaml. Errors: "poisoned lock: another task failed inside",
/// the agents.yaml load texts, "Agent not found: {}", "Unknown agent: {}",
/// and with `strict` the `--version` probe's text.
Result<ResolvedAgentCli, std::string> resolve_agent_cli(AppContext& ctx, std::string_view agent_id,
                                                        DetectionMode mode, bool strict,
                                                        const DetectionBounds& bounds = {});

/// `resolve_agent_cli`, then the self-heal of a bypassed dangling path: it is
/// removed from agents.yaml under the agents-file lock and announced, and
/// the message ends with " The stale override was cleared." (or " The stale
/// override remains configured." when it could not be).
Result<AgentDetectResult, std::string> detect_agent(AppContext& ctx, std::string_view agent_id,
                                                    DetectionMode mode, bool strict,
                                                    const DetectionBounds& bounds = {});

/// Feeds a probed version text into the harness update status (not for
/// codex, unregistered or handshake-detected harnesses, harnesses without a
/// version source, or texts without a three-number version).
void record_detected_cli_version(AppContext& ctx, std::string_view agent_id,
                                 const std::optional<std::string>& probed);

/// True when `latest` is newer than `installed`: by semantic version when
/// both are one, otherwise when the texts differ.
bool version_is_newer(std::string_view latest, std::string_view installed);

// ---- detection-result builders ----

/// The program name shown to users: `cli_binary` for table harnesses; for a
/// registered one the file name of its installed program (or `cli_binary`),
/// none when that is a package runner (npx, uvx) or no name can be derived.
std::optional<std::string> harness_display_binary(const adapters::HarnessDescriptor& harness);
/// "{} CLI found and accessible".
AgentDetectResult detect_result_found(const adapters::HarnessDescriptor& harness, const std::string& path,
                                      std::optional<std::string> version);
/// "{} CLI not found on host. Install it and ensure it's in PATH."
AgentDetectResult detect_result_not_found(const adapters::HarnessDescriptor& harness);

}  // namespace tavrin::engine::agents

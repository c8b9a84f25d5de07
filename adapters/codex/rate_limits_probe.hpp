#pragma once

// Codex's rate limits for the usage view, from two sources: the files of a
// Codex home (who is signed in, and the last rate-limit state the newest
// session rollouts recorded), and a short-lived read-only `codex app-server`
// asked over JSON-RPC.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "adapters/adapter_event.hpp"
#include "adapters/provider_usage.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::adapters::codex {

/// Reads the usage of a Codex home: `auth.json` and the newest rollout files
/// under `sessions/<year>/<month>/<day>` (the two newest days that have any,
/// their three newest files, the last 256 KiB of each, newest line first).
/// Never fails: without any data the reason is "read_error" when something
/// could not be read, else "no_data".
adapters::ProviderUsageSnapshot read_codex_usage_snapshot(const std::string& agent_id,
                                                          const std::string& provider,
                                                          const std::filesystem::path& codex_home);

/// Why the live probe gave no rate limits.
struct CodexRateLimitProbeError {
  enum class Kind {
    Start,     ///< the app-server could not be started
    Timeout,   ///< the exchange took longer than its limit
    Rpc,       ///< the app-server answered with an error
    Protocol,  ///< anything else
  };
  Kind kind = Kind::Protocol;
  std::string text;
  /// Rpc: the error object of the reply.
  std::optional<core::JsonValue> error;
  std::string display() const;
};

/// What the live probe learned, with the wall-clock time of the reply.
struct CodexRateLimitProbe {
  RateLimitSnapshot snapshot;
  std::int64_t fetched_at_ms = 0;
};

/// How long the whole probe exchange may take.
inline constexpr std::chrono::seconds kRateLimitProbeLimit{15};

/// Starts `program app-server -c sandbox_mode="read-only" -c
/// approval_policy="never"` in `working_dir` (with `CODEX_HOME` when given),
/// sends `initialize`, `initialized` and `account/rateLimits/read`, and reads
/// the limits of the reply (the `codex` bucket first, else the general
/// ones). The app-server never outlives the call.
Result<CodexRateLimitProbe, CodexRateLimitProbeError> probe_codex_rate_limits(
    const std::filesystem::path& program, const std::filesystem::path& working_dir,
    const std::optional<std::filesystem::path>& codex_home,
    std::chrono::milliseconds limit = kRateLimitProbeLimit);

}  // namespace tavrin::adapters::codex

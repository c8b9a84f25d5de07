#pragma once

// How a session's `tavrin-mcp` proves to the loopback server which session it
// speaks for. A launch issues a single-use bootstrap; the sidecar trades it
// once for a capability token and presents that token as a bearer token on
// every request afterwards. Both registries live for the engine process; a
// session's entries are revoked together when its agent process ends.
//
// All operations are short and synchronous under a mutex. `consume` takes the
// pending lock before the tombstone lock, as `revoke_work_item` does; the
// capability lock is never taken while a bootstrap lock is held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::sessions::launch {

/// A fresh secret: 32 random bytes, URL-safe base64 without padding (43 characters).
std::string generate_secret_token();

/// True when both texts have the same length and the same bytes; the time
/// taken does not depend on where the first difference lies.
bool constant_time_equals(std::string_view a, std::string_view b);

/// The token of the first "authorization:" line (name in any case, directly
/// followed by the colon) whose value uses the "bearer " scheme (any case).
/// The token keeps its case and may be empty; nullopt when no line qualifies.
std::optional<std::string> read_bearer_token(std::string_view head);

/// One issued capability.
struct McpCapability {
  std::string token;
  core::Uuid work_item_id;
  std::optional<std::string> assistant_id;
  friend bool operator==(const McpCapability&, const McpCapability&) = default;
};

/// The capability tokens of live sessions, at most one per work item.
class McpCapabilityRegistry {
 public:
  /// Issues a new token for the work item, replacing (and so invalidating) any earlier one.
  std::string issue(const core::Uuid& work_item_id, std::optional<std::string> assistant_id);
  /// A copy of the capability whose token equals `token`; none for an empty token.
  std::optional<McpCapability> authenticate(std::string_view token) const;
  /// Removes the work item's capability, if any.
  void revoke_work_item(const core::Uuid& work_item_id);
  /// Nothing when `token` is the live token of the claimed work item and the
  /// assistant ids agree (both absent or equal); otherwise the refusal text.
  Result<void, std::string> verify_caller(const std::optional<std::string>& token,
                                          const core::Uuid& work_item_id,
                                          const std::optional<std::string>& assistant_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<core::Uuid, McpCapability> by_work_item_;
};

/// Restart policy of a traded bootstrap, written by these names in log lines.
enum class RestartProofMode { SingleUse, Strict, Lenient };
/// "single-use", "strict" or "lenient".
std::string_view restart_proof_mode_name(RestartProofMode mode);

/// What trading a bootstrap came to.
struct BootstrapConsumeOutcome {
  /// First trade of a valid pending bootstrap.
  struct Fresh {
    core::Uuid work_item_id;
    std::optional<std::string> assistant_id;
  };
  /// A relaunched sidecar presented the right restart proof; its session runs.
  struct Restart {
    core::Uuid work_item_id;
    std::optional<std::string> assistant_id;
  };
  /// The right restart proof, but the session was already revoked.
  struct RestartStopped {
    core::Uuid work_item_id;
    std::optional<std::string> assistant_id;
  };
  /// A second trade without a valid proof.
  struct Replay {
    core::Uuid work_item_id;
    std::optional<std::string> assistant_id;
    std::uint64_t ms_since_consume = 0;
    /// "mismatch" when a proof was presented, "absent" otherwise.
    std::string_view proof;
    bool revoked = false;
    bool already_alarmed = false;
    RestartProofMode mode = RestartProofMode::SingleUse;
  };
  /// Unknown, expired or revoked, or strict without the right proof.
  struct Rejected {};

  std::variant<Fresh, Restart, RestartStopped, Replay, Rejected> value;
};

/// Single-use bootstraps and the tombstones of traded ones.
class McpBootstrapRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  /// Time to live of a pending bootstrap.
  static constexpr std::chrono::seconds kBootstrapTtl{300};
  /// How long a tombstone stays after its reference time.
  static constexpr std::chrono::seconds kTombstoneTtl{60};

  /// Uses the monotonic clock; tests pass their own.
  explicit McpBootstrapRegistry(Clock clock = {});

  /// Issues a bootstrap for the work item and returns it.
  std::string issue(const core::Uuid& work_item_id, std::optional<std::string> assistant_id,
                    std::optional<std::string> restart_secret, bool strict);
  /// Issues a strict bootstrap with a fresh restart secret: (bootstrap, secret).
  std::pair<std::string, std::string> issue_with_restart_secret(const core::Uuid& work_item_id,
                                                                std::optional<std::string> assistant_id);
  /// Trades a bootstrap (see the outcome's variants); sweeps old tombstones first.
  BootstrapConsumeOutcome consume(std::string_view bootstrap, const std::optional<std::string>& proof);
  /// Drops the work item's pending bootstraps and marks its tombstones stopped.
  void revoke_work_item(const core::Uuid& work_item_id);

 private:
  struct PendingBootstrap {
    core::Uuid work_item_id;
    std::optional<std::string> assistant_id;
    std::optional<std::string> restart_secret;
    std::chrono::steady_clock::time_point issued_at;
    bool strict = false;
  };
  struct Tombstone {
    core::Uuid work_item_id;
    std::optional<std::string> assistant_id;
    std::optional<std::string> restart_secret;
    std::chrono::steady_clock::time_point consumed_at;
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    bool alarmed = false;
    RestartProofMode mode = RestartProofMode::SingleUse;
  };

  std::chrono::steady_clock::time_point now() const;
  void sweep_tombstones(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex pending_mutex_;
  std::unordered_map<std::string, PendingBootstrap> pending_;
  std::mutex tombstones_mutex_;
  std::unordered_map<std::string, Tombstone> tombstones_;
};

}  // namespace tavrin::engine::sessions::launch

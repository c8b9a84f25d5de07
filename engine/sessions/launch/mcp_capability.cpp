#include "engine/sessions/launch/mcp_capability.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/token.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_capability";

// Both present with equal text, or both absent.
bool same_assistant(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

std::string generate_secret_token() {
  return core::random_token();
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::optional<std::string> read_bearer_token(std::string_view head) {
  static constexpr std::string_view kName = "authorization:";
  static constexpr std::string_view kScheme = "bearer ";
  while (!head.empty()) {
    auto end = head.find('\n');
    auto line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!core::starts_with_ascii_ci(line, kName)) continue;
    // The scheme test works on the lowercased copy; ASCII lowering keeps
    // every byte offset, so the rest can be lowered on the fly.
    std::string rest_lower;
    for (char c : line.substr(kName.size())) rest_lower.push_back(core::ascii_lower(c));
    auto trimmed = core::trim(rest_lower);
    if (trimmed.size() < kScheme.size() || !trimmed.starts_with(kScheme)) continue;
    auto value = core::trim(line.substr(line.find(':') + 1));
    if (value.size() < kScheme.size()) continue;
    return std::string(core::trim(value.substr(kScheme.size())));
  }
  return std::nullopt;
}

std::string McpCapabilityRegistry::issue(const core::Uuid& work_item_id,
                                         std::optional<std::string> assistant_id) {
  std::string token = generate_secret_token();
  McpCapability capability{token, work_item_id, std::move(assistant_id)};
  std::lock_guard lock(mutex_);
  by_work_item_.insert_or_assign(work_item_id, std::move(capability));
  return token;
}

std::optional<McpCapability> McpCapabilityRegistry::authenticate(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& [id, capability] : by_work_item_) {
    if (capability.token.size() != token.size()) continue;
    if (constant_time_equals(capability.token, token)) return capability;
  }
  return std::nullopt;
}

void McpCapabilityRegistry::revoke_work_item(const core::Uuid& work_item_id) {
  std::lock_guard lock(mutex_);
  by_work_item_.erase(work_item_id);
}

Result<void, std::string> McpCapabilityRegistry::verify_caller(
    const std::optional<std::string>& token, const core::Uuid& work_item_id,
    const std::optional<std::string>& assistant_id) const {
  if (!token) return unexpected(std::string("missing Authorization: Bearer <mcp_token> header"));
  std::lock_guard lock(mutex_);
  auto it = by_work_item_.find(work_item_id);
  if (it != by_work_item_.end() && same_assistant(it->second.assistant_id, assistant_id) &&
      constant_time_equals(*token, it->second.token)) {
    return {};
  }
  return unexpected(std::string(
      "mcp capability token does not authenticate the claimed caller (revoked, expired, or bound to a "
      "different session)"));
}

std::string_view restart_proof_mode_name(RestartProofMode mode) {
  switch (mode) {
    case RestartProofMode::SingleUse:
      return "single-use";
    case RestartProofMode::Strict:
      return "strict";
    case RestartProofMode::Lenient:
      return "lenient";
  }
  return "single-use";
}

McpBootstrapRegistry::McpBootstrapRegistry(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point McpBootstrapRegistry::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::string McpBootstrapRegistry::issue(const core::Uuid& work_item_id,
                                        std::optional<std::string> assistant_id,
                                        std::optional<std::string> restart_secret, bool strict) {
  std::string bootstrap = generate_secret_token();
  PendingBootstrap entry{work_item_id, std::move(assistant_id), std::move(restart_secret), now(), strict};
  std::lock_guard lock(pending_mutex_);
  pending_.insert_or_assign(bootstrap, std::move(entry));
  return bootstrap;
}

std::pair<std::string, std::string> McpBootstrapRegistry::issue_with_restart_secret(
    const core::Uuid& work_item_id, std::optional<std::string> assistant_id) {
  std::string secret = generate_secret_token();
  std::string bootstrap = issue(work_item_id, std::move(assistant_id), secret, true);
  return {std::move(bootstrap), std::move(secret)};
}

void McpBootstrapRegistry::sweep_tombstones(std::chrono::steady_clock::time_point at) {
  for (auto it = tombstones_.begin(); it != tombstones_.end();) {
    std::optional<std::chrono::steady_clock::time_point> reference;
    if (it->second.stopped_at) {
      reference = it->second.stopped_at;
    } else if (!it->second.restart_secret) {
      reference = it->second.consumed_at;
    }
    // A running session that may relaunch its sidecar keeps its tombstone.
    if (reference && at - *reference > kTombstoneTtl) {
      it = tombstones_.erase(it);
    } else {
      ++it;
    }
  }
}

BootstrapConsumeOutcome McpBootstrapRegistry::consume(std::string_view bootstrap,
                                                      const std::optional<std::string>& proof) {
  std::lock_guard pending_lock(pending_mutex_);
  std::lock_guard tombstones_lock(tombstones_mutex_);
  const auto at = now();
  sweep_tombstones(at);

  const std::string key(bootstrap);
  if (auto it = pending_.find(key); it != pending_.end()) {
    const auto age = at - it->second.issued_at;
    if (age > kBootstrapTtl) {
      const double seconds = std::chrono::duration<double>(age).count();
      log::warn(
          kLogTarget,
          "mcp bootstrap for work_item={} expired: issued {:.1f}s ago, TTL {}s; the harness launched the "
          "tavrin MCP sidecar too late",
          it->second.work_item_id.to_string(), seconds, kBootstrapTtl.count());
      pending_.erase(it);
      return {BootstrapConsumeOutcome::Rejected{}};
    }
    if (it->second.restart_secret && it->second.strict) {
      // The entry stays, so the right proof may still come within the TTL.
      if (!proof || !constant_time_equals(*proof, *it->second.restart_secret)) {
        return {BootstrapConsumeOutcome::Rejected{}};
      }
    }
    PendingBootstrap entry = std::move(it->second);
    pending_.erase(it);
    RestartProofMode mode = !entry.restart_secret ? RestartProofMode::SingleUse
                            : entry.strict        ? RestartProofMode::Strict
                                                  : RestartProofMode::Lenient;
    tombstones_.insert_or_assign(
        key, Tombstone{entry.work_item_id, entry.assistant_id, std::move(entry.restart_secret), at,
                       std::nullopt, false, mode});
    return {BootstrapConsumeOutcome::Fresh{entry.work_item_id, std::move(entry.assistant_id)}};
  }

  if (auto it = tombstones_.find(key); it != tombstones_.end()) {
    Tombstone& tomb = it->second;
    if (proof && tomb.restart_secret && constant_time_equals(*proof, *tomb.restart_secret)) {
      if (tomb.stopped_at)
        return {BootstrapConsumeOutcome::RestartStopped{tomb.work_item_id, tomb.assistant_id}};
      return {BootstrapConsumeOutcome::Restart{tomb.work_item_id, tomb.assistant_id}};
    }
    const bool already_alarmed = tomb.alarmed;
    const auto since = at - tomb.consumed_at;
    const std::uint64_t ms = since.count() < 0
                                 ? 0
                                 : static_cast<std::uint64_t>(
                                       std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    // A proofless relaunch of a stopped lenient session is refused without raising the alarm.
    if (!(tomb.stopped_at && tomb.mode == RestartProofMode::Lenient && !proof)) tomb.alarmed = true;
    return {BootstrapConsumeOutcome::Replay{tomb.work_item_id, tomb.assistant_id, ms,
                                            proof ? std::string_view("mismatch") : std::string_view("absent"),
                                            tomb.stopped_at.has_value(), already_alarmed, tomb.mode}};
  }
  return {BootstrapConsumeOutcome::Rejected{}};
}

void McpBootstrapRegistry::revoke_work_item(const core::Uuid& work_item_id) {
  std::lock_guard pending_lock(pending_mutex_);
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.work_item_id == work_item_id; });
  std::lock_guard tombstones_lock(tombstones_mutex_);
  const auto at = now();
  for (auto& [key, tomb] : tombstones_) {
    if (tomb.work_item_id == work_item_id && !tomb.stopped_at) tomb.stopped_at = at;
  }
}

}  // namespace tavrin::engine::sessions::launch

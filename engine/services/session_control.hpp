#pragma once

// The session-control operations the loopback server's route families call:
// checking a presented capability against a claimed caller, the
// regular-session rule, the bootstrap exchange and the ready ping. The rest
// of session control (starts, stops, archiving, delegated starts) comes with
// its own subsystem and extends this class.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/mcp_http_server/caller_identity.hpp"

namespace tavrin::engine {
class AppContext;
class McpCapabilityRegistry;
class McpBootstrapRegistry;
class McpReadyRegistry;
}  // namespace tavrin::engine

namespace tavrin::engine::services {

/// Error of the session-control operations.
struct SessionControlError {
  enum class Kind { InvalidRequest, NotFound, Forbidden, Conflict, Coded, Internal, RetryStartFailed };
  Kind kind;
  /// The text (for Coded and RetryStartFailed: the message as it is).
  std::string text;
  /// Coded only.
  std::uint16_t coded_status = 500;
  std::string coded_code;

  static SessionControlError invalid_request(std::string text) {
    return {Kind::InvalidRequest, std::move(text)};
  }
  static SessionControlError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static SessionControlError forbidden(std::string text) { return {Kind::Forbidden, std::move(text)}; }
  static SessionControlError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
  static SessionControlError coded(std::uint16_t status, std::string code, std::string message) {
    return {Kind::Coded, std::move(message), status, std::move(code)};
  }
  static SessionControlError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  static SessionControlError retry_start_failed(std::string message) {
    return {Kind::RetryStartFailed, std::move(message)};
  }

  /// The snake_case code ("invalid_request", ..., the coded code, "retry_start_failed").
  std::string_view code() const;
  /// The message: "invalid request: {}", "not found: {}", "forbidden: {}", "conflict: {}", the coded
  /// message, "internal: {}", or the retry message as it is.
  std::string display() const;
  /// The reply status: 400, 404, 403, 409, the coded status, 500, 502.
  std::uint16_t status() const;
  friend bool operator==(const SessionControlError&, const SessionControlError&) = default;
};

/// The session-control operations of this engine.
class SessionControlOps : public std::enable_shared_from_this<SessionControlOps> {
 public:
  struct Registries {
    std::shared_ptr<McpCapabilityRegistry> capabilities;
    std::shared_ptr<McpBootstrapRegistry> bootstraps;
    std::shared_ptr<McpReadyRegistry> ready;
  };
  /// Stops a session's live agent process; called by the bootstrap replay
  /// alarm. Unset: the stop is only logged as requested.
  using StopSession = std::function<void(const core::Uuid& work_item_id)>;

  SessionControlOps(std::shared_ptr<AppContext> ctx, Registries registries, StopSession stop_session = {});

  /// Success when `token` is the live capability of the caller's session with
  /// the same assistant binding; otherwise Forbidden.
  Result<void, SessionControlError> verify_caller_capability(
      const std::optional<std::string>& token, const mcp_http_server::CallerIdentity& caller) const;

  /// Success without a caller or for a regular session; Forbidden for an
  /// assistant caller or an assistant session, NotFound when the caller's
  /// session is not cached.
  Result<void, SessionControlError> require_regular_session_caller(
      const std::optional<mcp_http_server::CallerIdentity>& caller, std::string_view tool_name) const;

  /// Trades a bootstrap (and optional restart proof) for a capability token.
  Result<std::string, SessionControlError> exchange_bootstrap(
      std::string_view bootstrap, const std::optional<std::string>& restart_proof);

  /// Records the sidecar's ready ping for the session id text.
  void mark_mcp_ready(std::string_view session_id);

  /// Stops the session's live agent process, if it has one; failures are the
  /// stopper's to log.
  void stop_live_process(const core::Uuid& work_item_id);

  /// A new reference to this service, handed on to operations that take one.
  std::shared_ptr<SessionControlOps> shared_session_handle();

 private:
  std::shared_ptr<AppContext> ctx_;
  Registries registries_;
  StopSession stop_session_;
};

}  // namespace tavrin::engine::services

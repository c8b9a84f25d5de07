#pragma once

// The session operations every host shares: starting, resuming and
// relaunching an agent through the session lifecycle, and sending,
// steering and interrupting through the session service. A host (the
// desktop, the daemon) derives from it, supplies its session event sink and
// git baseline probe, and adds what is its own (model caches, slash
// commands).

#include <memory>
#include <optional>
#include <string>

#include "core/work_item.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/launch/session_lifecycle.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/sessions/session_service.hpp"

namespace tavrin::engine::sessions {

/// The launch kinds of the three launching operations.
enum class LaunchKind { Fresh, Resume, Relaunch };

/// The launch kind `launch_lifecycle` picks for an item: a relaunch when the
/// item's agent binding names a session log (never for an assistant), else fresh.
LaunchKind relaunch_kind(const core::WorkItemFull& item);

/// `Kind { field: value, ... }` with text values quoted, as the launching
/// operations report some engine errors.
std::string debug_rendering(const SessionServiceError& error);

class LifecycleSessionOps : public SessionOps {
 public:
  /// `lifecycle_services` configure the launches; `service_hooks` the
  /// session service that sends, steers and interrupts.
  LifecycleSessionOps(std::shared_ptr<AppContext> ctx, launch::LifecycleServices lifecycle_services,
                      SessionServiceHooks service_hooks, std::shared_ptr<launch::SessionEventSink> events,
                      std::shared_ptr<launch::GitBaselineProbe> baseline);

  Result<void, std::string> start_session(AppContext& ctx, const core::Uuid& work_item_id, std::string prompt,
                                          MessageInputs inputs, std::optional<std::string> model,
                                          std::optional<std::string> harness_account_id) override;
  Result<void, std::string> resume_session(AppContext& ctx, const core::Uuid& work_item_id,
                                           std::optional<std::string> prompt,
                                           std::optional<std::string> permission_mode,
                                           std::optional<std::string> collaboration_mode,
                                           std::optional<std::string> reasoning_effort) override;
  Result<void, std::string> launch_lifecycle(AppContext& ctx, const core::Uuid& work_item_id,
                                             std::string prompt, MessageInputs inputs) override;
  Result<void, std::string> send_message(AppContext& ctx, const core::Uuid& work_item_id, std::string text,
                                         MessageInputs inputs) override;
  /// The session service's clear, telling this host's event sink.
  Result<void, std::string> clear_context(AppContext& ctx, const core::Uuid& work_item_id) override;
  std::shared_ptr<launch::SessionEventSink> session_events() override { return events_; }
  Result<void, std::string> interrupt_session(AppContext& ctx, const core::Uuid& work_item_id) override;
  Result<void, SessionServiceError> steer_session(AppContext& ctx, const core::Uuid& work_item_id,
                                                  std::string text) override;

  /// The start body: the entry cap, staging, then a fresh launch.
  Result<void, SessionServiceError> start(const core::Uuid& work_item_id, std::string prompt,
                                          MessageInputs inputs, std::optional<std::string> model,
                                          std::optional<std::string> harness_account_id);

  /// The resume body: an explicit resume of the recorded conversation, with
  /// an optional prompt and settings; no attachments, model or account.
  Result<void, SessionServiceError> resume(const core::Uuid& work_item_id, std::optional<std::string> prompt,
                                           MessageInputs inputs);

  /// The session lifecycle the launches run through.
  const std::shared_ptr<launch::SessionLifecycle>& lifecycle() const { return lifecycle_; }
  /// The loopback server's registries the launches use.
  const launch::McpRegistries& mcp_registries() const { return mcp_; }
  /// The session service behind sending, steering and interrupting.
  SessionService& service() { return *service_; }

  /// The launch request the three launching operations build.
  launch::LaunchRequest launch_request(LaunchKind kind, std::optional<std::string> prompt,
                                       MessageInputs inputs, std::optional<std::string> model,
                                       std::optional<std::string> harness_account_id) const;

 private:
  std::shared_ptr<AppContext> ctx_;
  launch::McpRegistries mcp_;
  std::shared_ptr<launch::SessionLifecycle> lifecycle_;
  std::unique_ptr<SessionService> service_;
  std::shared_ptr<launch::SessionEventSink> events_;
  std::shared_ptr<launch::GitBaselineProbe> baseline_;
};

}  // namespace tavrin::engine::sessions

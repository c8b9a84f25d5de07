#pragma once

// The requests that change sessions on the engine: create, and the three
// mutations send-message, steer and interrupt, each optionally followed by a
// wait until the session settles.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_budget.hpp"
#include "cli/commands/runtime_client.hpp"
#include "cli/commands/session_reads.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

/// The create body shared by session start, worker start and worker retry.
struct SessionCreateRequest {
  std::string agent_id;
  std::optional<std::string> project_id;
  std::optional<std::string> name;
  std::optional<std::string> working_directory;
  bool auto_worktree = false;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> harness_account_id;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  std::optional<core::Uuid> retry_of_session_id;
  std::optional<bool> retry_stop_prior;
  std::optional<CallerIdentity> caller;
  std::optional<std::string> host_id;
  /// Set exactly when `host_id` is: a fresh random id per invocation.
  std::optional<core::Uuid> client_operation_id;
};

/// The record as a JSON object; `auto_worktree` is always present here.
Result<nlohmann::json, CliError> encode_create_request(const SessionCreateRequest& request);

/// The body as every caller sends it: `auto_worktree` only when true, and
/// `on_behalf_of_work_item_id` when an owner session is named.
Result<nlohmann::json, CliError> prepare_create_body(const SessionCreateRequest& request,
                                                     const std::optional<core::Uuid>& owner);

/// When a request may be sent and how long a wait may run.
struct RequestTiming {
  /// The command deadline for request limits; none without `--timeout`/`--wait`.
  std::optional<Instant> command_deadline;
  /// Whether to wait for the session afterwards, and until when.
  bool wait = false;
  Instant wait_deadline{};
};

/// One mutation: the session reference as typed (resolved first; with a host
/// only a full UUID), the host, and the request cap (30 s for every caller).
struct MutationTarget {
  std::string_view reference;
  std::optional<std::string> host_id;
  std::chrono::nanoseconds cap = std::chrono::seconds(30);
};

/// POST "/assistant/sessions/send-message" with `work_item_id`, `text`, the
/// optional `collaboration_mode` and `host_id`; the reply's `data`, with its
/// `wait` member when waiting.
Result<nlohmann::json, CliError> send_message_request(const RuntimeClient& client, WaitProgress& progress,
                                                      const RequestTiming& timing,
                                                      const MutationTarget& target, std::string_view text,
                                                      const std::optional<std::string>& collaboration_mode);

/// POST "/assistant/sessions/steer" with `work_item_id`, `text` and `host_id`.
Result<nlohmann::json, CliError> steer_request(const RuntimeClient& client, WaitProgress& progress,
                                               const RequestTiming& timing, const MutationTarget& target,
                                               std::string_view text);

/// POST "/assistant/sessions/interrupt" with `work_item_id` and `host_id`.
Result<nlohmann::json, CliError> interrupt_request(const RuntimeClient& client, WaitProgress& progress,
                                                   const RequestTiming& timing, const MutationTarget& target);

/// Labels of the create step, so worker commands can use their own texts.
struct CreateTexts {
  std::string_view timeout = "CLI deadline expired during session creation";
  std::string_view lacks_id = "create result lacks work_item_id";
  std::string_view id_label = "returned work item ID";
};

/// POST "/assistant/sessions/create" with the prepared body (limit 120 s or
/// what is left); the new id is recorded in `progress`; the reply's `data`,
/// with its `wait` member when waiting.
Result<nlohmann::json, CliError> create_session_request(const RuntimeClient& client, WaitProgress& progress,
                                                        const RequestTiming& timing,
                                                        const nlohmann::json& body,
                                                        const std::optional<std::string>& host_id,
                                                        const CreateTexts& texts = {});

/// Waits for the session and adds the `wait` member to `data`.
Result<nlohmann::json, CliError> wait_and_attach(const RuntimeClient& client, WaitProgress& progress,
                                                 Instant wait_deadline, const core::Uuid& session_id,
                                                 const std::optional<std::string>& host_id,
                                                 nlohmann::json data);

}  // namespace tavrin::cli::commands

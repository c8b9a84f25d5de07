#pragma once

// The pending questions that agents ask through the loopback question routes
// and hold open until the user answers. As with permission prompts, a
// question is kept by session and question id together and the waiting
// request receives the answer text on a one-shot channel; dropping the entry
// (cancellation, replacement) closes that channel.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "core/oneshot.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/uuid.hpp"
#include "engine/prompts/permission_state.hpp"

namespace tavrin::engine {
class AppContext;
}
namespace tavrin::engine::prompts {
class PendingPromptCounter;
}  // namespace tavrin::engine::prompts

namespace tavrin::engine::prompts {

/// A predefined answer of a question.
struct McpQuestionOption {
  std::string label;
  std::string value;
  std::optional<std::string> description;

  static constexpr std::string_view record_name = "McpQuestionOption";
  static void fields(auto& f, auto& self) {
    f.field("label", self.label);
    f.field("value", self.value);
    f.field("description", self.description);
  }
};

/// The body of `POST /question`.
struct McpQuestionRequest {
  std::string request_id;
  std::string session_id;
  std::string text;
  std::optional<std::vector<McpQuestionOption>> options;
  bool allow_freeform = true;
  std::optional<std::string> header;
  std::optional<bool> multi_select;

  static constexpr std::string_view record_name = "McpQuestionRequest";
  static void fields(auto& f, auto& self) {
    f.field("request_id", self.request_id);
    f.field("session_id", self.session_id);
    f.field("text", self.text);
    f.field("options", self.options);
    f.defaulted("allow_freeform", self.allow_freeform);
    f.field("header", self.header);
    f.field("multi_select", self.multi_select);
  }
};

/// One question of `POST /batch_question`.
struct McpBatchQuestionItem {
  std::string text;
  std::optional<std::vector<McpQuestionOption>> options;
  bool allow_freeform = true;
  std::optional<std::string> header;
  std::optional<bool> multi_select;

  static constexpr std::string_view record_name = "McpBatchQuestionItem";
  static void fields(auto& f, auto& self) {
    f.field("text", self.text);
    f.field("options", self.options);
    f.defaulted("allow_freeform", self.allow_freeform);
    f.field("header", self.header);
    f.field("multi_select", self.multi_select);
  }
};

/// The body of `POST /batch_question`.
struct McpBatchQuestionRequest {
  std::string request_id;
  std::string session_id;
  std::vector<McpBatchQuestionItem> questions;

  static constexpr std::string_view record_name = "McpBatchQuestionRequest";
  static void fields(auto& f, auto& self) {
    f.field("request_id", self.request_id);
    f.field("session_id", self.session_id);
    f.field("questions", self.questions);
  }
};

/// The question payload of a single question.
core::QuestionPayload question_payload(const McpQuestionRequest& request);
/// The question payload of a batch: the first text on top, every item below.
core::QuestionPayload batch_question_payload(const McpBatchQuestionRequest& request);

/// A question that an agent asked through its adapter, waiting for the user.
struct AdapterQuestion {
  /// The agent's own request id; the answer to the agent quotes it.
  std::string request_id;
  /// The ids of all questions of the request, in order.
  std::vector<std::string> question_ids;
  core::Uuid work_item_id;
  /// The first question's text, at most 256 bytes.
  std::string text;
  /// The `prompt_pending` row's value; none when it could not be made.
  std::optional<core::JsonValue> row;
  std::uint64_t row_sequence = 0;
  core::SystemTime registered_at{};
};

/// A copy of one pending question, loopback or adapter, without its responder.
struct PendingQuestionInfo {
  std::string question_id;
  std::string text;
  /// The `prompt_pending` row as persisted; none when it could not be made.
  std::optional<core::JsonValue> prompt_row;
  core::Uuid work_item_id;
  std::uint64_t row_sequence = 0;
  core::SystemTime created_at{};
};

/// Tells whether the caller may answer for the given session. Given only
/// when an agent answers on the user's behalf; empty when the user answers.
using AnswerScope = std::function<bool(const core::Uuid& work_item_id)>;

/// How a question is answered: by whom, and within which scope.
struct AnswerOptions {
  ResolvedBy resolved_by;
  AnswerScope scope;
  /// Told once the question is settled, so the tray can update; may be null.
  engine::sessions::launch::SessionEventSink* events = nullptr;
};

/// Ids of the questions that orchestration gates show in a session begin so.
inline constexpr std::string_view kGateQuestionPrefix = "orchgate:";
/// Longest gate answer after trimming, in bytes.
inline constexpr std::size_t kGateAnswerMaxBytes = 4096;

/// True for a gate's question: the id has the gate prefix and its row is an
/// orchestration question.
bool is_gate_question(std::string_view question_id, const std::optional<core::JsonValue>& prompt_row);

/// Longest first-question text an adapter question keeps, in bytes.
inline constexpr std::size_t kAdapterQuestionTextBytes = 256;

class QuestionState {
 public:
  QuestionState(std::shared_ptr<AppContext> ctx,
                std::shared_ptr<engine::prompts::PendingPromptCounter> counter);

  /// Persists the `prompt_pending` row, records the question under (work
  /// item, question id) replacing an older one, counts it and returns the
  /// answer's receiver; an error when the row could not be persisted.
  Result<core::OneShotReceiver<std::string>, std::string> register_question(
      const core::Uuid& work_item_id, std::string question_id, const core::QuestionPayload& payload,
      core::PromptSource source = core::PromptSource::Mcp);

  /// Answers the session's question once, whoever answers. A loopback
  /// question leaves the registry and its waiting request gets the text as
  /// given; an adapter question is handed to the live agent's adapter. Then
  /// the `prompt_resolved` row names the resolver, the relay gets the
  /// session's pending-actions snapshot and the tray is told. A gate
  /// question is answered through the orchestration service (trimmed, at
  /// most 4096 bytes). An answer outside `options.scope` is refused and the
  /// question stays pending. Bookkeeping failures are logged, not returned.
  Result<void, PromptResponseError> answer(const core::Uuid& work_item_id, std::string_view question_id,
                                           std::string text, const AnswerOptions& options = {});

  /// The permissions registry, read for the pending-actions snapshot.
  void set_permissions(std::weak_ptr<const PermissionState> permissions) {
    permissions_ = std::move(permissions);
  }

  /// Withdraws the session's questions; returns how many.
  std::size_t cancel_work_item(const core::Uuid& work_item_id, std::string_view reason);

  /// Copies of the pending questions, of one session when given: the
  /// loopback questions first, then the adapter questions.
  std::vector<PendingQuestionInfo> pending_snapshot(const std::optional<core::Uuid>& work_item_id) const;

  /// Withdraws the session's question without an answer (its waiter sees
  /// the channel closed): a loopback question first, else an adapter
  /// question. False when neither was pending.
  bool remove(const core::Uuid& work_item_id, std::string_view question_id);

  /// The ids of the session's pending loopback questions (adapter questions
  /// are not included).
  std::vector<std::string> ids_for_work_item(const core::Uuid& work_item_id) const;

  /// The ids of every pending question of the session: the loopback
  /// questions first, then the adapter questions.
  std::vector<std::string> pending_question_ids(const core::Uuid& work_item_id) const;

  /// Records an adapter question under its prompt id (its text cut to 256
  /// bytes at a character boundary); an entry with the same id is replaced.
  void register_adapter_question(std::string prompt_id, AdapterQuestion question);
  /// Removes the session's adapter question whose agent request id is
  /// `request_id` and returns its prompt id; none when there is none.
  std::optional<std::string> take_adapter_question(const core::Uuid& work_item_id,
                                                   std::string_view request_id);
  /// Copies of the pending adapter questions, by prompt id.
  std::map<std::string, AdapterQuestion> adapter_questions_snapshot() const;

 private:
  using Key = std::pair<core::Uuid, std::string>;
  struct Entry {
    std::string text;
    core::OneShotSender<std::string> responder;
    std::uint64_t row_sequence = 0;
    std::optional<core::JsonValue> prompt_row;
    core::SystemTime created_at{};
    /// Held while a gate answer is in flight; one registration, one gate.
    std::shared_ptr<std::atomic_flag> answer_gate = std::make_shared<std::atomic_flag>();
  };

  Result<void, PromptResponseError> answer_gate_question(const core::Uuid& work_item_id,
                                                         std::string_view question_id, std::string_view text,
                                                         const std::shared_ptr<std::atomic_flag>& gate,
                                                         const AnswerOptions& options);
  Result<void, PromptResponseError> answer_adapter_question(const core::Uuid& work_item_id,
                                                            std::string_view question_id,
                                                            const std::string& text,
                                                            const AnswerOptions& options);
  void after_answer(const core::Uuid& work_item_id, std::string_view question_id,
                    const AnswerOptions& options);

  std::shared_ptr<AppContext> ctx_;
  std::shared_ptr<engine::prompts::PendingPromptCounter> counter_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> questions_;
  mutable std::mutex adapter_mutex_;
  std::map<std::string, AdapterQuestion> adapter_questions_;
  std::weak_ptr<const PermissionState> permissions_;
};

}  // namespace tavrin::engine::prompts

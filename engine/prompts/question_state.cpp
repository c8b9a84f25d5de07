#include "engine/prompts/question_state.hpp"

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/orchestration/orchestration_service.hpp"
#include "engine/prompts/pending_actions_snapshot.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/prompt_rows.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine::prompts {

namespace {

std::optional<std::vector<core::QuestionOption>> payload_options(
    const std::optional<std::vector<McpQuestionOption>>& in) {
  if (!in) return std::nullopt;
  std::vector<core::QuestionOption> out;
  out.reserve(in->size());
  for (const auto& option : *in)
    out.push_back(core::QuestionOption{option.label, option.value, option.description});
  return out;
}

constexpr std::string_view kAnswerTarget = "tavrin_engine::respond_to_permission";

PromptResponseError outside_scope(std::string_view question_id) {
  return PromptResponseError::rejected(
      "delegation_approval_required",
      fmt::format("question {} no longer belongs to one of your own delegated descendants on this host; "
                  "nothing was answered. Call again to ask the user for approval.",
                  question_id),
      403);
}

PromptResponseError no_adapter_question(std::string_view question_id) {
  return PromptResponseError::prompt_not_found(
      fmt::format("No pending adapter question with question_id: {}", question_id));
}

// Gives a taken answer gate back when the answer attempt ends.
struct GateRelease {
  std::atomic_flag& gate;
  ~GateRelease() { gate.clear(); }
};

}  // namespace

bool is_gate_question(std::string_view question_id, const std::optional<core::JsonValue>& prompt_row) {
  if (!question_id.starts_with(kGateQuestionPrefix) || !prompt_row) return false;
  const nlohmann::json& row = prompt_row->get();
  if (!row.is_object()) return false;
  auto content = row.find("content");
  if (content == row.end() || !content->is_object()) return false;
  auto kind = content->find("prompt_kind");
  auto source = content->find("source");
  return kind != content->end() && source != content->end() && *kind == "question" &&
         *source == "orchestration";
}

core::QuestionPayload question_payload(const McpQuestionRequest& request) {
  core::QuestionPayload payload;
  payload.question_id = request.request_id;
  payload.text = request.text;
  payload.options = payload_options(request.options);
  payload.allow_freeform = request.allow_freeform;
  payload.header = request.header;
  payload.multi_select = request.multi_select;
  payload.answered = false;
  return payload;
}

core::QuestionPayload batch_question_payload(const McpBatchQuestionRequest& request) {
  core::QuestionPayload payload;
  payload.question_id = request.request_id;
  payload.text = request.questions.empty() ? std::string() : request.questions.front().text;
  payload.allow_freeform = true;
  payload.answered = false;
  std::vector<core::QuestionItemPayload> items;
  for (const auto& item : request.questions) {
    items.push_back(core::QuestionItemPayload{item.text, payload_options(item.options), item.allow_freeform,
                                              item.header, item.multi_select});
  }
  payload.questions = std::move(items);
  return payload;
}

QuestionState::QuestionState(std::shared_ptr<AppContext> ctx,
                             std::shared_ptr<engine::prompts::PendingPromptCounter> counter)
    : ctx_(std::move(ctx)), counter_(std::move(counter)) {}

Result<core::OneShotReceiver<std::string>, std::string> QuestionState::register_question(
    const core::Uuid& work_item_id, std::string question_id, const core::QuestionPayload& payload,
    core::PromptSource source) {
  core::PromptPendingContent content;
  content.prompt_id = question_id;
  content.prompt_kind = core::PromptKind::Question;
  content.source = source;
  content.payload = payload.to_value();
  auto [sender, receiver] = core::oneshot<std::string>();
  std::optional<Entry> replaced;
  {
    auto guard = ctx_->work_items->lock_item(work_item_id);
    auto persisted = persist_mcp_prompt_row(
        *ctx_, work_item_id, core::SessionRow::make(core::RowType::PromptPending, std::move(content)));
    if (!persisted) return unexpected(std::move(persisted.error()));
    // The registry keeps at most 256 bytes of the text, cut on a character boundary.
    Entry entry{std::string(core::truncate_utf8(payload.text, 256)), std::move(sender), persisted->second,
                core::JsonValue(std::move(persisted->first)), core::now()};
    std::lock_guard lock(mutex_);
    Key key{work_item_id, std::move(question_id)};
    if (auto it = questions_.find(key); it != questions_.end()) replaced = std::move(it->second);
    questions_.insert_or_assign(std::move(key), std::move(entry));
  }
  replaced.reset();
  engine::prompts::open_prompt(*ctx_, *counter_, work_item_id);
  return std::move(receiver);
}

Result<void, PromptResponseError> QuestionState::answer(const core::Uuid& work_item_id,
                                                        std::string_view question_id, std::string text,
                                                        const AnswerOptions& options) {
  const Key key{work_item_id, std::string(question_id)};
  if (question_id.starts_with(kGateQuestionPrefix)) {
    std::shared_ptr<std::atomic_flag> gate;
    std::optional<core::JsonValue> row;
    {
      std::lock_guard lock(mutex_);
      if (auto it = questions_.find(key); it != questions_.end()) {
        gate = it->second.answer_gate;
        row = it->second.prompt_row;
      }
    }
    if (gate && is_gate_question(question_id, row))
      return answer_gate_question(work_item_id, question_id, text, gate, options);
  }

  std::optional<Entry> entry;
  {
    // Rows are written under the work item's lock, so the resolution lands
    // in the log before the waiting request moves the session on.
    auto guard = ctx_->work_items->lock_item(work_item_id);
    {
      // Of two answers racing for one question exactly one takes it.
      std::lock_guard lock(mutex_);
      if (auto it = questions_.find(key); it != questions_.end()) {
        if (options.scope && !options.scope(work_item_id)) return unexpected(outside_scope(question_id));
        entry = std::move(it->second);
        questions_.erase(it);
      }
    }
    if (entry) {
      emit_prompt_resolved(*ctx_, work_item_id, std::string(question_id), core::PromptKind::Question,
                           core::PromptResolution::Answered, std::nullopt, options.resolved_by.id,
                           options.resolved_by.name);
    }
  }
  if (!entry) return answer_adapter_question(work_item_id, question_id, text, options);
  // The requester may have gone; the answer is recorded all the same.
  (void)entry->responder.send(std::move(text));
  after_answer(work_item_id, question_id, options);
  return {};
}

Result<void, PromptResponseError> QuestionState::answer_gate_question(
    const core::Uuid& work_item_id, std::string_view question_id, std::string_view text,
    const std::shared_ptr<std::atomic_flag>& gate, const AnswerOptions& options) {
  if (gate->test_and_set()) {
    return unexpected(
        PromptResponseError::rejected("already_answering", "another answer is already being processed", 409));
  }
  GateRelease release{*gate};
  if (options.scope && !options.scope(work_item_id)) return unexpected(outside_scope(question_id));
  const std::string_view trimmed = core::trim(text);
  if (trimmed.size() > kGateAnswerMaxBytes) {
    return unexpected(PromptResponseError::rejected(
        "answer_too_large", fmt::format("gate answer exceeds {} UTF-8 bytes", kGateAnswerMaxBytes), 400));
  }
  auto guard = ctx_->work_items->lock_item(work_item_id);
  {
    std::lock_guard lock(mutex_);
    auto it = questions_.find(Key{work_item_id, std::string(question_id)});
    if (it == questions_.end() || it->second.answer_gate != gate) {
      return unexpected(PromptResponseError::prompt_not_found(
          fmt::format("No pending question with question_id: {}", question_id)));
    }
  }
  if (!ctx_->orchestration) {
    return unexpected(
        PromptResponseError::persist_failed("orchestration gate answers are not available in this build"));
  }
  if (auto resolved = ctx_->orchestration->answer_gate(question_id, trimmed); !resolved)
    return unexpected(PromptResponseError::persist_failed(std::move(resolved.error())));
  guard.unlock();
  if (options.events) options.events->tray_attention();
  return {};
}

Result<void, PromptResponseError> QuestionState::answer_adapter_question(const core::Uuid& work_item_id,
                                                                         std::string_view question_id,
                                                                         const std::string& text,
                                                                         const AnswerOptions& options) {
  const std::string id(question_id);
  std::optional<AdapterQuestion> question;
  {
    std::lock_guard lock(adapter_mutex_);
    if (auto it = adapter_questions_.find(id);
        it != adapter_questions_.end() && it->second.work_item_id == work_item_id) {
      question = it->second;
    }
  }
  if (!question) return unexpected(no_adapter_question(question_id));
  if (options.scope && !options.scope(work_item_id)) return unexpected(outside_scope(question_id));
  // Every question of the agent's request receives the same text.
  adapters::QuestionAnswers answers;
  for (const auto& sub_id : question->question_ids) answers[sub_id] = {text};

  std::optional<engine::sessions::ManagedProcess> process = ctx_->process_manager->get(work_item_id);
  if (!process || !process->adapter || !process->state || !process->state->process)
    return unexpected(PromptResponseError::work_item_not_found(work_item_id.to_string()));
  {
    // Committed from here on: a second answer finds nothing.
    std::lock_guard lock(adapter_mutex_);
    auto it = adapter_questions_.find(id);
    if (it == adapter_questions_.end()) return unexpected(no_adapter_question(question_id));
    if (it->second.work_item_id != work_item_id) return unexpected(outside_scope(question_id));
    adapter_questions_.erase(it);
  }
  Result<void, adapters::AdapterError> answered;
  {
    core::LockGuard process_lock = process->state->lock->lock();
    answered = process->adapter->answer_question(*process->state->process, question->request_id, answers);
  }
  if (!answered) return unexpected(PromptResponseError::adapter_failed(answered.error().display()));
  engine::prompts::transition_session_status(*ctx_, work_item_id, {core::WorkItemStatus::Waiting},
                                             core::WorkItemStatus::Running);
  {
    auto guard = ctx_->work_items->lock_item(work_item_id);
    emit_prompt_resolved(*ctx_, work_item_id, id, core::PromptKind::Question,
                         core::PromptResolution::Answered, std::nullopt, options.resolved_by.id,
                         options.resolved_by.name);
  }
  after_answer(work_item_id, question_id, options);
  return {};
}

void QuestionState::after_answer(const core::Uuid& work_item_id, std::string_view question_id,
                                 const AnswerOptions& options) {
  auto permissions = permissions_.lock();
  broadcast_pending_actions_snapshot_locked(*ctx_, permissions.get(), this, work_item_id);
  if (options.events) options.events->tray_attention();
  log::debug(kAnswerTarget, "answered question {} of {}", core::for_log(question_id),
             work_item_id.to_string());
}

std::size_t QuestionState::cancel_work_item(const core::Uuid& work_item_id, std::string_view reason) {
  auto guard = ctx_->work_items->lock_item(work_item_id);
  std::vector<std::pair<std::string, Entry>> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = questions_.begin(); it != questions_.end();) {
      if (it->first.first == work_item_id) {
        removed.emplace_back(it->first.second, std::move(it->second));
        it = questions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [id, entry] : removed) {
    emit_prompt_resolved(*ctx_, work_item_id, id, core::PromptKind::Question,
                         core::PromptResolution::Cancelled, std::string(reason));
  }
  return removed.size();
}

std::vector<std::string> QuestionState::ids_for_work_item(const core::Uuid& work_item_id) const {
  std::vector<std::string> ids;
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : questions_) {
    if (key.first == work_item_id) ids.push_back(key.second);
  }
  return ids;
}

std::vector<PendingQuestionInfo> QuestionState::pending_snapshot(
    const std::optional<core::Uuid>& work_item_id) const {
  std::vector<PendingQuestionInfo> snapshot;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : questions_) {
      if (work_item_id && key.first != *work_item_id) continue;
      snapshot.push_back(
          {key.second, entry.text, entry.prompt_row, key.first, entry.row_sequence, entry.created_at});
    }
  }
  std::lock_guard lock(adapter_mutex_);
  for (const auto& [id, question] : adapter_questions_) {
    if (work_item_id && question.work_item_id != *work_item_id) continue;
    snapshot.push_back({id, question.text, question.row, question.work_item_id, question.row_sequence,
                        question.registered_at});
  }
  return snapshot;
}

bool QuestionState::remove(const core::Uuid& work_item_id, std::string_view question_id) {
  std::optional<Entry> removed;
  {
    std::lock_guard lock(mutex_);
    if (auto it = questions_.find(Key{work_item_id, std::string(question_id)}); it != questions_.end()) {
      removed = std::move(it->second);
      questions_.erase(it);
    }
  }
  if (removed) return true;  // dropping it closes the waiter's channel
  std::lock_guard lock(adapter_mutex_);
  auto it = adapter_questions_.find(std::string(question_id));
  if (it == adapter_questions_.end() || it->second.work_item_id != work_item_id) return false;
  adapter_questions_.erase(it);
  return true;
}

std::vector<std::string> QuestionState::pending_question_ids(const core::Uuid& work_item_id) const {
  std::vector<std::string> ids = ids_for_work_item(work_item_id);
  std::lock_guard lock(adapter_mutex_);
  for (const auto& [id, question] : adapter_questions_) {
    if (question.work_item_id == work_item_id) ids.push_back(id);
  }
  return ids;
}

void QuestionState::register_adapter_question(std::string prompt_id, AdapterQuestion question) {
  question.text = std::string(core::truncate_utf8(question.text, kAdapterQuestionTextBytes));
  std::lock_guard lock(adapter_mutex_);
  adapter_questions_.insert_or_assign(std::move(prompt_id), std::move(question));
}

std::optional<std::string> QuestionState::take_adapter_question(const core::Uuid& work_item_id,
                                                                std::string_view request_id) {
  std::lock_guard lock(adapter_mutex_);
  for (auto it = adapter_questions_.begin(); it != adapter_questions_.end(); ++it) {
    if (it->second.work_item_id == work_item_id && it->second.request_id == request_id) {
      std::string prompt_id = it->first;
      adapter_questions_.erase(it);
      return prompt_id;
    }
  }
  return std::nullopt;
}

std::map<std::string, AdapterQuestion> QuestionState::adapter_questions_snapshot() const {
  std::lock_guard lock(adapter_mutex_);
  return adapter_questions_;
}

}  // namespace tavrin::engine::prompts

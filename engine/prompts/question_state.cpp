#include "engine/prompts/question_state.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/prompt_rows.hpp"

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

}  // namespace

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
    const core::Uuid& work_item_id, std::string question_id, const core::QuestionPayload& payload) {
  core::PromptPendingContent content;
  content.prompt_id = question_id;
  content.prompt_kind = core::PromptKind::Question;
  content.source = core::PromptSource::Mcp;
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

Result<void, PromptError> QuestionState::answer(const core::Uuid& work_item_id, std::string_view question_id,
                                                std::string text) {
  auto guard = ctx_->work_items->lock_item(work_item_id);
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = questions_.find(Key{work_item_id, std::string(question_id)});
    if (it != questions_.end()) {
      entry = std::move(it->second);
      questions_.erase(it);
    }
  }
  if (!entry) {
    return unexpected(PromptError{PromptError::Kind::NotFound,
                                  "no pending question " + std::string(question_id) + " for this session"});
  }
  emit_prompt_resolved(*ctx_, work_item_id, std::string(question_id), core::PromptKind::Question,
                       core::PromptResolution::Answered);
  guard.unlock();
  (void)entry->responder.send(std::move(text));
  return {};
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

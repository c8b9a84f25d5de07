// The stdin side of the Claude Code adapter: user messages, control requests
// and the conversation's opening `initialize` exchange.

#include "adapters/claude/control_requests.hpp"

#include <nlohmann/json.hpp>

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "adapters/prompt_attachments.hpp"
#include "core/json_value.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace tavrin::adapters::claude {

namespace {

using nlohmann::json;

// How many lines the opening exchange reads for the answer to `initialize`.
constexpr int kInitializeLineBudget = 16;

Result<void, AdapterError> write_object_line(ManagedProcess& process, const json& object) {
  std::string line;
  try {
    line = object.dump();
  } catch (const json::exception& error) {
    return unexpected(AdapterError::json(error.what()));
  }
  if (auto written = process.write_line(line); !written)
    return unexpected(AdapterError::process_io(written.error().message));
  return {};
}

// Writes a control request and returns its request id; the answer is left
// to the line parser.
Result<std::string, AdapterError> send_control_request(ManagedProcess& process, std::string_view subtype,
                                                       const json& extra) {
  std::string request_id = core::Uuid::new_v4().to_string();
  json request = extra.is_object() ? extra : json::object();
  request["subtype"] = subtype;
  if (auto written = write_object_line(
          process,
          json{{"type", "control_request"}, {"request_id", request_id}, {"request", std::move(request)}});
      !written)
    return unexpected(std::move(written.error()));
  return request_id;
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A resumed conversation that no longer exists: Claude Code prints an error
// result naming it and ends before it answers anything.
std::optional<std::string> missing_conversation(const json& line, const std::string& conversation_id) {
  const json* type = member(line, "type");
  const json* is_error = member(line, "is_error");
  if (!type || *type != "result" || !is_error || *is_error != true) return std::nullopt;
  std::string text;
  if (const json* result = member(line, "result"); result && result->is_string())
    text = result->get<std::string>();
  if (const json* errors = member(line, "errors"); text.empty() && errors && errors->is_array()) {
    for (const auto& error : *errors) {
      if (!error.is_string()) continue;
      if (!text.empty()) text += "; ";
      text += error.get<std::string>();
    }
  }
  // Only the loss of the conversation counts; other start-up errors (sign-in,
  // quota) must not cost the session its conversation.
  if (text.find("No conversation found") == std::string::npos &&
      text.find(conversation_id) == std::string::npos)
    return std::nullopt;
  return text;
}

}  // namespace

std::string user_message_line(const std::string& content) {
  return json{{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

std::string control_request_line(const std::string& request_id, std::string_view subtype, const json& extra) {
  json request = extra.is_object() ? extra : json::object();
  request["subtype"] = subtype;
  return json{{"type", "control_request"}, {"request_id", request_id}, {"request", std::move(request)}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

InitializeAnswer read_initialize_answer(const json& payload) {
  InitializeAnswer answer;
  if (const json* models = member(payload, "models"); models && models->is_array()) {
    answer.models.emplace();
    for (const auto& model : *models) {
      const json* value = member(model, "value");
      if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) continue;
      const json* display = member(model, "displayName");
      const json* description = member(model, "description");
      answer.models->push_back(ModelOption{
          value->get<std::string>(),
          display && display->is_string() ? display->get<std::string>() : value->get<std::string>(),
          description && description->is_string() ? std::optional(description->get<std::string>())
                                                  : std::nullopt});
    }
  }
  if (const json* commands = member(payload, "commands"); commands && commands->is_array()) {
    answer.commands.emplace();
    for (const auto& command : *commands) {
      const json* name = member(command, "name");
      if (!name || !name->is_string()) continue;
      const json* description = member(command, "description");
      answer.commands->push_back(
          SlashCommand{name->get<std::string>(), description && description->is_string()
                                                     ? std::optional(description->get<std::string>())
                                                     : std::nullopt});
    }
  }
  return answer;
}

// ---- Adapter operations ----

Result<ConversationStart, AdapterError> ClaudeAdapter::begin_conversation(
    ManagedProcess& process, const ConversationSettings& settings) {
  auto request_id = send_control_request(process, "initialize", json::object());
  // Claude Code always offers a model and a command list; an answer that
  // names neither, or no answer at all, leaves both empty.
  ConversationStart start;
  start.conversation_id = settings.resume.conversation_id;
  start.models.emplace();
  start.slash_commands = core::JsonValue(json::array());
  const std::optional<std::string>& resumed = settings.resume.conversation_id;
  const bool resuming = resumed && !resumed->empty();
  // A program that cannot resume prints its error and exits, often before the
  // request reaches it: its output still says why, so read that first.
  if (!request_id && !resuming) return unexpected(std::move(request_id.error()));

  for (int read = 0; read < kInitializeLineBudget; ++read) {
    auto line = process.read_line();
    if (!line) return unexpected(AdapterError::process_io(line.error().message));
    if (!*line) break;
    if (!core::is_valid_utf8(**line))
      return unexpected(AdapterError::process_io("stream did not contain valid UTF-8"));
    const std::string_view trimmed = core::trim(**line);
    if (trimmed.empty()) continue;
    json value = json::parse(trimmed, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    if (resuming) {
      if (auto missing = missing_conversation(value, *resumed))
        return unexpected(AdapterError{AdapterError::Kind::ResumeFailed, *missing, {}});
    }
    if (!request_id) continue;
    const json* type = member(value, "type");
    const json* response = member(value, "response");
    if (!type || *type != "control_response" || !response || !response->is_object()) continue;
    const json* answered = member(*response, "request_id");
    if (!answered || *answered != *request_id) continue;
    const json* payload = member(*response, "response");
    if (!payload) break;
    InitializeAnswer answer = read_initialize_answer(*payload);
    if (answer.models) start.models = std::move(answer.models);
    if (answer.commands) {
      json names = json::array();
      for (const auto& command : *answer.commands) names.push_back(command.name);
      start.slash_commands = core::JsonValue(std::move(names));
    }
    break;
  }
  if (!request_id) return unexpected(std::move(request_id.error()));
  return start;
}

Result<void, AdapterError> ClaudeAdapter::send_turn(ManagedProcess& process, const UserTurn& turn) {
  auto text = compose_prompt_text(turn.message, turn.image_paths, turn.attachments, turn.context_items);
  if (!text) return unexpected(std::move(text.error()));
  if (auto written = process.write_line(user_message_line(*text)); !written)
    return unexpected(AdapterError::process_io(written.error().message));
  return {};
}

Result<void, AdapterError> ClaudeAdapter::write_steer_turn(ManagedProcess& process,
                                                           const SteerMessage& message) {
  auto text =
      compose_prompt_text(message.message, message.image_paths, message.attachments, message.context_items);
  if (!text) return unexpected(std::move(text.error()));
  if (auto written = process.write_line(user_message_line(*text)); !written)
    return unexpected(AdapterError::process_io(written.error().message));
  return {};
}

Result<void, AdapterError> ClaudeAdapter::set_permission_mode(ManagedProcess& process,
                                                              const std::string& mode) {
  auto sent = send_control_request(process, "set_permission_mode", json{{"mode", mode}});
  if (!sent) return unexpected(std::move(sent.error()));
  return {};
}

Result<void, AdapterError> ClaudeAdapter::set_model(ManagedProcess& process, const ModelChoice& model) {
  auto sent = send_control_request(process, "set_model",
                                   json{{"model", model.model.empty() ? json(nullptr) : json(model.model)}});
  if (!sent) return unexpected(std::move(sent.error()));
  return {};
}

Result<void, AdapterError> ClaudeAdapter::set_thinking_budget(ManagedProcess& process,
                                                              std::optional<std::uint32_t> tokens) {
  auto sent = send_control_request(
      process, "set_max_thinking_tokens",
      json{{"enabled", tokens.has_value()}, {"max_thinking_tokens", tokens ? json(*tokens) : json(nullptr)}});
  if (!sent) return unexpected(std::move(sent.error()));
  return {};
}

Result<void, AdapterError> ClaudeAdapter::set_thinking_budget(std::optional<std::uint32_t> tokens) {
  std::shared_ptr<ManagedProcess> process;
  {
    std::lock_guard lock(process_mutex_);
    process = process_.lock();
  }
  if (!process)
    return unexpected(
        AdapterError::unsupported("no running Claude Code process to set the thinking budget on"));
  return set_thinking_budget(*process, tokens);
}

Result<void, AdapterError> ClaudeAdapter::interrupt_turn(ManagedProcess& process) {
  auto sent = send_control_request(process, "interrupt", json::object());
  if (!sent) return unexpected(std::move(sent.error()));
  return {};
}

}  // namespace tavrin::adapters::claude

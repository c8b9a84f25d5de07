#include "adapters/codex/server_requests.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::adapters::codex {

namespace {

using nlohmann::json;

// The reader's messages name what failed, as a strict record reader would.
struct ReadFailure {
  std::string message;
};

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string read_string(const json& value, std::string_view what) {
  if (!value.is_string())
    throw ReadFailure{"invalid type: " + type_name(value) + ", expected " + std::string(what)};
  return value.get<std::string>();
}

bool read_flag(const json* value) {
  if (!value || value->is_null()) return false;
  if (!value->is_boolean()) throw ReadFailure{"invalid type: " + type_name(*value) + ", expected a boolean"};
  return value->get<bool>();
}

// The members of a record given as an object or as an array in field order;
// a missing required member fails with "missing field `x`".
class Fields {
 public:
  Fields(const json& value, std::string_view record, std::initializer_list<std::string_view> names)
      : value_(value), names_(names) {
    if (value.is_array()) {
      if (value.size() > names_.size())
        throw ReadFailure{"invalid length " + std::to_string(value.size()) + ", expected struct " +
                          std::string(record) + " with " + std::to_string(names_.size()) + " elements"};
    } else if (!value.is_object()) {
      throw ReadFailure{"invalid type: " + type_name(value) + ", expected struct " + std::string(record)};
    }
  }
  const json* get(std::string_view name) const {
    if (value_.is_object()) {
      auto it = value_.find(name);
      return it == value_.end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i < value_.size() ? &value_[i] : nullptr;
    }
    return nullptr;
  }
  const json& require(std::string_view name) const {
    const json* value = get(name);
    if (!value) throw ReadFailure{"missing field `" + std::string(name) + "`"};
    return *value;
  }

 private:
  const json& value_;
  std::vector<std::string_view> names_;
};

CodexUserInputOption read_option(const json& value) {
  Fields fields(value, "CodexUserInputOption", {"label", "description"});
  return {read_string(fields.require("label"), "a string"),
          read_string(fields.require("description"), "a string")};
}

CodexUserInputQuestion read_question(const json& value) {
  Fields fields(value, "CodexUserInputQuestion",
                {"id", "header", "question", "options", "isOther", "isSecret"});
  CodexUserInputQuestion question;
  question.id = read_string(fields.require("id"), "a string");
  question.header = read_string(fields.require("header"), "a string");
  question.question = read_string(fields.require("question"), "a string");
  if (const json* options = fields.get("options"); options && !options->is_null()) {
    if (!options->is_array())
      throw ReadFailure{"invalid type: " + type_name(*options) + ", expected a sequence"};
    for (const auto& option : *options) question.options.push_back(read_option(option));
  }
  question.is_other = read_flag(fields.get("isOther"));
  question.is_secret = read_flag(fields.get("isSecret"));
  // A question without choices takes a free answer.
  if (question.options.empty()) question.is_other = true;
  return question;
}

}  // namespace

Result<std::string, AdapterError> server_request_id_text(const core::JsonRpcIncoming& message) {
  if (!message.id) return unexpected(AdapterError::protocol("Codex server request missing id"));
  std::string text;
  text.reserve(128);
  text = (*message.id)->dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.empty()) return unexpected(AdapterError::protocol("Codex server request missing id"));
  return text;
}

void remember_request_method(CodexState& state, const std::string& request_id, const std::string& method) {
  state.pending_server_requests.with([&](auto& requests) { requests.insert_or_assign(request_id, method); });
}

Result<AdapterEvent::QuestionRequest, AdapterError> read_user_input_request(
    const core::JsonRpcIncoming& message) {
  auto request_id = server_request_id_text(message);
  if (!request_id) return unexpected(std::move(request_id.error()));
  if (!message.params) return unexpected(AdapterError::protocol("Codex user-input request missing params"));
  AdapterEvent::QuestionRequest request;
  request.request_id = std::move(*request_id);
  try {
    Fields fields(**message.params, "CodexUserInputParams", {"questions", "autoResolutionMs"});
    const json& questions = fields.require("questions");
    if (!questions.is_array())
      throw ReadFailure{"invalid type: " + type_name(questions) + ", expected a sequence"};
    for (const auto& question : questions) request.questions.push_back(read_question(question));
    if (const json* ms = fields.get("autoResolutionMs"); ms && !ms->is_null()) {
      if (ms->is_number_unsigned()) {
        request.auto_resolution_ms = ms->get<std::uint64_t>();
      } else if (ms->is_number_integer() && ms->get<std::int64_t>() >= 0) {
        request.auto_resolution_ms = static_cast<std::uint64_t>(ms->get<std::int64_t>());
      } else {
        throw ReadFailure{"invalid type: " + type_name(*ms) + ", expected u64"};
      }
    }
  } catch (const ReadFailure& failure) {
    return unexpected(AdapterError::protocol("Invalid Codex user-input request: " + failure.message));
  }
  if (request.questions.empty())
    return unexpected(AdapterError::protocol("Codex user-input request contained no questions"));
  return request;
}

}  // namespace tavrin::adapters::codex

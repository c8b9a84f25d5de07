#include "adapters/claude/raw_message.hpp"

#include <array>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.hpp"

namespace tavrin::adapters::claude {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 14> kKinds = {"system",
                                                     "assistant",
                                                     "user",
                                                     "thinking",
                                                     "tool_use",
                                                     "tool_result",
                                                     "error",
                                                     "result",
                                                     "control_response",
                                                     "rate_limit_event",
                                                     "content_block_delta",
                                                     "content_block_start",
                                                     "content_block_stop",
                                                     "command_lifecycle"};

using Members = std::vector<std::pair<std::string, json>>;

std::string describe(const json& value) {
  return core::describe_unexpected(core::node_from_json(value));
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(kKinds[i]) + "`";
  }
  return text;
}

// The index of the kind named by a "type" value.
Result<std::size_t, std::string> kind_index(const json& tag) {
  if (!tag.is_string()) return unexpected(invalid_type(tag, "variant identifier"));
  const auto& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == name) return i;
  }
  return unexpected(unknown_variant(name));
}

// ---- Field kinds ----

Result<std::optional<std::string>, std::string> read_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return unexpected(invalid_type(value, "a string"));
  return std::optional(value.get<std::string>());
}

Result<std::optional<bool>, std::string> read_bool(const json& value) {
  if (value.is_null()) return std::optional<bool>{};
  if (!value.is_boolean()) return unexpected(invalid_type(value, "a boolean"));
  return std::optional(value.get<bool>());
}

Result<std::optional<std::uint64_t>, std::string> read_u64(const json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>{};
  if (value.is_number_unsigned()) return std::optional(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0)
      return std::optional(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    return unexpected("invalid value: " + describe(value) + ", expected u64");
  }
  return unexpected(invalid_type(value, "u64"));
}

Result<std::optional<double>, std::string> read_f64(const json& value) {
  if (value.is_null()) return std::optional<double>{};
  if (!value.is_number()) return unexpected(invalid_type(value, "f64"));
  return std::optional(value.get<double>());
}

std::optional<core::JsonValue> read_any(json value) {
  if (value.is_null()) return std::nullopt;
  return core::JsonValue(std::move(value));
}

Result<std::optional<ClaudeDelta>, std::string> read_delta(const json& value) {
  if (value.is_null()) return std::optional<ClaudeDelta>{};
  ClaudeDelta delta;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key != "type" && key != "text") continue;
      auto text = read_text(member);
      if (!text) return unexpected(std::move(text.error()));
      (key == "type" ? delta.type : delta.text) = std::move(*text);
    }
    return std::optional(std::move(delta));
  }
  if (value.is_array()) {
    if (value.size() < 2)
      return unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected struct ClaudeDelta with 2 elements");
    if (value.size() > 2)
      return unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected 2 elements in sequence");
    auto type = read_text(value[0]);
    if (!type) return unexpected(std::move(type.error()));
    auto text = read_text(value[1]);
    if (!text) return unexpected(std::move(text.error()));
    return std::optional(ClaudeDelta{std::move(*type), std::move(*text)});
  }
  return unexpected(invalid_type(value, "struct ClaudeDelta"));
}

// Assigns a read field, or keeps the reader's error.
template <class T, class R>
bool take(std::optional<T>& field, R read, std::string& error) {
  if (!read) {
    error = std::move(read.error());
    return false;
  }
  field = std::move(*read);
  return true;
}

// Walks the members: `declared` reads a declared key (returns false on an
// error it stored), every other member goes to the extra fields.
template <class Declared>
Result<ExtraFields, std::string> walk(Members members, Declared declared) {
  ExtraFields extra;
  std::string error;
  for (auto& [key, value] : members) {
    bool known = true;
    if (!declared(key, value, known, error)) return unexpected(std::move(error));
    if (!known) extra.emplace(key, core::JsonValue(std::move(value)));
  }
  return extra;
}

template <class Record, class Declared>
Result<ClaudeRawMessage, std::string> read_record(Members members, Declared declared) {
  Record record;
  auto extra =
      walk(std::move(members), [&](const std::string& key, json& value, bool& known, std::string& error) {
        return declared(record, key, value, known, error);
      });
  if (!extra) return unexpected(std::move(extra.error()));
  record.extra_fields = std::move(*extra);
  return ClaudeRawMessage{std::move(record)};
}

Result<ClaudeRawMessage, std::string> read_kind(std::size_t kind, Members members) {
  switch (kind) {
    case 0:
      return read_record<ClaudeSystemMessage>(
          std::move(members), [](auto& r, const std::string& key, json& v, bool& known, std::string& error) {
            if (key == "subtype") return take(r.subtype, read_text(v), error);
            if (key == "session_id") return take(r.session_id, read_text(v), error);
            if (key == "message") return take(r.message, read_text(v), error);
            known = false;
            return true;
          });
    case 1:
    case 2: {
      auto declared = [](auto& r, const std::string& key, json& v, bool& known, std::string&) {
        if (key == "message") {
          r.message = read_any(std::move(v));
        } else if (key == "content") {
          r.content = read_any(std::move(v));
        } else {
          known = false;
        }
        return true;
      };
      if (kind == 1) return read_record<ClaudeAssistantMessage>(std::move(members), declared);
      return read_record<ClaudeUserMessage>(std::move(members), declared);
    }
    case 3:
      return read_record<ClaudeThinkingMessage>(
          std::move(members), [](auto& r, const std::string& key, json& v, bool& known, std::string& error) {
            if (key == "content") return take(r.content, read_text(v), error);
            if (key == "thinking") return take(r.thinking, read_text(v), error);
            known = false;
            return true;
          });
    case 4:
      return read_record<ClaudeToolUseMessage>(
          std::move(members), [](auto& r, const std::string& key, json& v, bool& known, std::string& error) {
            if (key == "tool_use_id") return take(r.tool_use_id, read_text(v), error);
            if (key == "tool_name") return take(r.tool_name, read_text(v), error);
            if (key == "name") return take(r.name, read_text(v), error);
            if (key == "input") {
              r.input = read_any(std::move(v));
              return true;
            }
            known = false;
            return true;
          });
    case 5:
      return read_record<ClaudeToolResultMessage>(
          std::move(members), [](auto& r, const std::string& key, json& v, bool& known, std::string& error) {
            if (key == "tool_use_id") return take(r.tool_use_id, read_text(v), error);
            if (key == "content") return take(r.content, read_text(v), error);
            if (key == "output") return take(r.output, read_text(v), error);
            if (key == "error") return take(r.error, read_text(v), error);
            if (key == "is_error") return take(r.is_error, read_bool(v), error);
            known = false;
            return true;
          });
    case 6:
      return read_record<ClaudeErrorMessage>(
          std::move(members), [](auto& r, const std::string& key, json& v, bool& known, std::string& error) {
            if (key == "error") return take(r.error, read_text(v), error);
            if (key == "message") return take(r.message, read_text(v), error);
            known = false;
            return true;
          });
    case 7:
      return read_record<ClaudeResultMessage>(
          std::move(members), [](auto& r, const std::string& key, json& v, bool& known, std::string& error) {
            if (key == "result") return take(r.result, read_text(v), error);
            if (key == "session_id") return take(r.session_id, read_text(v), error);
            if (key == "total_cost_usd") return take(r.total_cost_usd, read_f64(v), error);
            if (key == "duration_ms") return take(r.duration_ms, read_u64(v), error);
            if (key == "duration_api_ms") return take(r.duration_api_ms, read_u64(v), error);
            if (key == "num_turns") return take(r.num_turns, read_u64(v), error);
            if (key == "usage") {
              r.usage = read_any(std::move(v));
              return true;
            }
            if (key == "modelUsage") {
              r.model_usage = read_any(std::move(v));
              return true;
            }
            known = false;
            return true;
          });
    case 10:
      return read_record<ClaudeContentBlockDelta>(
          std::move(members), [](auto& r, const std::string& key, json& v, bool& known, std::string& error) {
            if (key == "delta") return take(r.delta, read_delta(v), error);
            known = false;
            return true;
          });
    default:
      break;
  }
  return unexpected(std::string("unreachable kind"));
}

constexpr std::array<std::string_view, 14> kRecordNames = {"ClaudeSystemMessage",
                                                           "ClaudeAssistantMessage",
                                                           "ClaudeUserMessage",
                                                           "ClaudeThinkingMessage",
                                                           "ClaudeToolUseMessage",
                                                           "ClaudeToolResultMessage",
                                                           "ClaudeErrorMessage",
                                                           "ClaudeResultMessage",
                                                           "",
                                                           "",
                                                           "ClaudeContentBlockDelta",
                                                           "",
                                                           "",
                                                           ""};

bool carries_value(std::size_t kind) {
  return kind == 8 || kind == 9 || kind == 11 || kind == 12 || kind == 13;
}

ClaudeRawMessage value_message(std::size_t kind, json payload) {
  core::JsonValue carried(std::move(payload));
  switch (kind) {
    case 8:
      return {ClaudeControlResponse{std::move(carried)}};
    case 9:
      return {ClaudeRateLimitEvent{std::move(carried)}};
    case 11:
      return {ClaudeContentBlockStart{std::move(carried)}};
    case 12:
      return {ClaudeContentBlockStop{std::move(carried)}};
    default:
      return {ClaudeCommandLifecycle{std::move(carried)}};
  }
}

}  // namespace

Result<ClaudeRawMessage, std::string> ClaudeRawMessage::from_json(json value) {
  if (value.is_object()) {
    std::optional<std::size_t> kind;
    Members members;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "type") {
        auto index = kind_index(it.value());
        if (!index) return unexpected(std::move(index.error()));
        kind = *index;
      } else {
        members.emplace_back(it.key(), std::move(it.value()));
      }
    }
    if (!kind) return unexpected(std::string("missing field `type`"));
    if (carries_value(*kind)) {
      json payload = json::object();
      for (auto& [key, member] : members) payload[key] = std::move(member);
      return value_message(*kind, std::move(payload));
    }
    return read_kind(*kind, std::move(members));
  }
  if (value.is_array()) {
    if (value.empty()) return unexpected(std::string("missing field `type`"));
    auto index = kind_index(value[0]);
    if (!index) return unexpected(std::move(index.error()));
    if (carries_value(*index)) {
      json rest = json::array();
      for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(std::move(value[i]));
      return value_message(*index, std::move(rest));
    }
    return unexpected("invalid type: sequence, expected struct " + std::string(kRecordNames[*index]));
  }
  return unexpected(invalid_type(value, "internally tagged enum ClaudeRawMessage"));
}

std::string_view ClaudeRawMessage::kind() const {
  return kKinds[this->value.index()];
}

}  // namespace tavrin::adapters::claude

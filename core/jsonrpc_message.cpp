#include "core/jsonrpc_message.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::core {

namespace {

std::optional<JsonValue> optional_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return JsonValue(*it);
}

// The reader's wording for the type of a value it did not expect.
std::string json_type_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

template <class Json>
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<JsonRpcIncoming, std::string> JsonRpcIncoming::from_value(const nlohmann::json& value) {
  if (!value.is_object())
    return unexpected("invalid type: " + json_type_text(value) + ", expected struct JsonRpcIncoming");
  JsonRpcIncoming message;
  message.id = optional_member(value, "id");
  if (auto method = value.find("method"); method != value.end() && !method->is_null()) {
    if (!method->is_string())
      return unexpected("invalid type: " + json_type_text(*method) + ", expected a string");
    message.method = method->get<std::string>();
  }
  message.params = optional_member(value, "params");
  message.result = optional_member(value, "result");
  message.error = optional_member(value, "error");
  return message;
}

Result<JsonRpcIncoming, std::string> JsonRpcIncoming::deserialize(std::string_view text) {
  try {
    return from_value(nlohmann::json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

std::string jsonrpc_request_text(std::string_view method, std::uint64_t id, const nlohmann::json& params) {
  nlohmann::ordered_json request;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["id"] = id;
  request["params"] = params;
  return compact(request);
}

std::string jsonrpc_notification_text(std::string_view method, const nlohmann::json& params) {
  nlohmann::ordered_json notification;
  notification["jsonrpc"] = "2.0";
  notification["method"] = method;
  notification["params"] = params;
  return compact(notification);
}

std::string jsonrpc_response_text(const nlohmann::json& id, const nlohmann::json& result) {
  return compact(nlohmann::json{{"id", id}, {"jsonrpc", "2.0"}, {"result", result}});
}

}  // namespace tavrin::core

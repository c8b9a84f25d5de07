#include "adapters/jsonrpc.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "core/text.hpp"

namespace tavrin::adapters {

namespace {

std::optional<core::JsonValue> optional_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return core::JsonValue(*it);
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void, AdapterError> write_line(ManagedProcess& process, const std::string& line) {
  if (auto written = process.write_line(line); !written)
    return unexpected(io_error(written.error().display()));
  return {};
}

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

}  // namespace

AdapterError json_error(std::string text) {
  return AdapterError{AdapterError::Kind::Json, std::move(text), {}};
}

AdapterError io_error(std::string text) {
  return AdapterError{AdapterError::Kind::ProcessIo, std::move(text), {}};
}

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

Result<JsonRpcIncoming, std::string> JsonRpcIncoming::deserialize(std::string_view line) {
  try {
    return from_value(nlohmann::json::parse(line));
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

std::uint64_t next_request_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

Result<void, AdapterError> send_request(ManagedProcess& process, std::string_view method, std::uint64_t id,
                                        const nlohmann::json& params) {
  nlohmann::ordered_json request;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["id"] = id;
  request["params"] = params;
  return write_line(process, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void, AdapterError> write_jsonrpc_notification(ManagedProcess& process, std::string_view method,
                                                      const nlohmann::json& params) {
  nlohmann::ordered_json notification;
  notification["jsonrpc"] = "2.0";
  notification["method"] = method;
  notification["params"] = params;
  return write_line(process, notification.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void, AdapterError> write_jsonrpc_response(ManagedProcess& process, const nlohmann::json& id,
                                                  const nlohmann::json& result) {
  nlohmann::json response = {{"id", id}, {"jsonrpc", "2.0"}, {"result", result}};
  return write_line(process, dump(response));
}

Result<JsonRpcAnswer, AdapterError> read_jsonrpc_response(ManagedProcess& process) {
  while (true) {
    auto line = process.read_line();
    if (!line) return unexpected(io_error(line.error().display()));
    if (!*line) return unexpected(AdapterError::protocol("EOF while waiting for JSON-RPC response"));
    const std::string_view text = core::trim(**line);
    if (text.empty()) continue;
    auto message = JsonRpcIncoming::deserialize(text);
    if (!message) return unexpected(json_error(std::move(message.error())));
    if (message->method || !message->id) continue;
    JsonRpcAnswer answer;
    answer.result = std::move(message->result);
    if (message->error) {
      const nlohmann::json& error = **message->error;
      std::string text_message;
      std::int64_t code = 0;
      if (error.is_object()) {
        if (auto m = error.find("message"); m != error.end() && m->is_string())
          text_message = m->get<std::string>();
        if (auto c = error.find("code"); c != error.end() && c->is_number_integer())
          code = c->get<std::int64_t>();
      }
      answer.error = std::make_pair(std::move(text_message), code);
    }
    return answer;
  }
}

}  // namespace tavrin::adapters

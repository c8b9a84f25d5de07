#include "engine/mcp_http_server/reply.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tavrin::engine::mcp_http_server {

namespace {

Reply format_reply(std::uint16_t status, std::string_view body) {
  Reply reply;
  reply.status = status;
  reply.bytes = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: {}\r\n\r\n",
      status, status_reason(status), body.size());
  reply.bytes.append(body);
  return reply;
}

// Compact text of a value; nullopt with the writer's message when a string
// holds invalid UTF-8.
template <class Json>
std::optional<std::string> dump_strict(const Json& value, std::string& error) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

template <class Json>
Reply serialised_response(std::uint16_t status, const Json& value) {
  std::string error;
  if (auto text = dump_strict(value, error)) return format_reply(status, *text);
  return respond_error(500, "internal", fmt::format("reply could not be serialised: {}", error));
}

}  // namespace

std::string_view status_reason(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Internal Server Error";
  }
}

Reply not_found_reply() {
  return Reply{404, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"};
}

Reply no_content_reply() {
  return Reply{204, "HTTP/1.1 204 No Content\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"};
}

Reply json_response(std::uint16_t status, const nlohmann::json& value) {
  return serialised_response(status, value);
}

Reply data_response(const nlohmann::json& value) {
  return json_response(200, nlohmann::json{{"data", value}});
}

Reply json_text_response(std::uint16_t status, std::string_view body) {
  return format_reply(status, body);
}

Reply ordered_json_response(std::uint16_t status, const nlohmann::ordered_json& value) {
  return serialised_response(status, value);
}

Reply error_response(std::uint16_t status, std::string_view code, std::string_view message,
                     const std::optional<core::JsonValue>& details) {
  nlohmann::ordered_json body;
  body["error"] = std::string(message);
  body["code"] = std::string(code);
  if (details) body["details"] = details->get();
  // An error reply must always go out: invalid UTF-8 in a message or detail
  // is replaced rather than refused.
  return format_reply(status, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Reply respond_error(std::uint16_t status, std::string_view code, std::string_view message) {
  return error_response(status, code, message);
}

std::uint16_t McpAuthError::status() const {
  switch (kind) {
    case Kind::InvalidRequest:
      return 400;
    case Kind::CallerRequired:
      return 403;
    case Kind::Unauthorized:
      return 401;
    case Kind::Forbidden:
      return 403;
  }
  return 500;
}

std::string_view McpAuthError::code() const {
  switch (kind) {
    case Kind::InvalidRequest:
      return "invalid_request";
    case Kind::CallerRequired:
      return "caller_required";
    case Kind::Unauthorized:
      return "unauthorized";
    case Kind::Forbidden:
      return "forbidden";
  }
  return "internal";
}

std::string McpAuthError::display() const {
  switch (kind) {
    case Kind::CallerRequired:
      return std::string(kCallerRequiredMessage);
    case Kind::Unauthorized:
      return "missing or invalid MCP capability token";
    default:
      return message;
  }
}

Reply auth_error_response(const McpAuthError& error) {
  return respond_error(error.status(), error.code(), error.display());
}

Reply respond_caller_required() {
  return auth_error_response(McpAuthError::caller_required());
}

Reply not_available_response(std::string_view what) {
  return respond_error(501, "not_available", fmt::format("{} is not available on this host yet", what));
}

}  // namespace tavrin::engine::mcp_http_server

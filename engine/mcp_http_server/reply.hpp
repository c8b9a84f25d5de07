#pragma once

// The replies of the loopback server. Every route builds one `Reply` (the
// complete bytes of one HTTP/1.1 response, `Connection: close` included);
// the connection writes it and closes. JSON success bodies and the error body
// `ErrorBody` {error, code, details} go through the two writers here; the
// raw 404 and 204, the health reply and the permission decision have fixed
// formats of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"

namespace tavrin::engine::mcp_http_server {

/// One complete response.
struct Reply {
  std::uint16_t status = 200;
  std::string bytes;
};

/// The reason phrase of a status line; "Internal Server Error" for any status without its own.
std::string_view status_reason(std::uint16_t status);

/// "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n".
Reply not_found_reply();
/// "HTTP/1.1 204 No Content\r\nConnection: close\r\nContent-Length: 0\r\n\r\n".
Reply no_content_reply();

/// Status, reason and a JSON body in the shared reply format. A value that
/// cannot be serialised (invalid UTF-8 in a string) becomes a 500 error reply
/// saying so, never an empty body.
Reply json_response(std::uint16_t status, const nlohmann::json& value);
/// 200 with {"data": value}.
Reply data_response(const nlohmann::json& value);
/// A JSON body already written as text (for large replies built without a
/// JSON value in between).
Reply json_text_response(std::uint16_t status, std::string_view body);
/// `json_response` of an object whose members keep their given order.
Reply ordered_json_response(std::uint16_t status, const nlohmann::ordered_json& value);

/// The error body {error, code, details when given}, in that order.
Reply error_response(std::uint16_t status, std::string_view code, std::string_view message,
                     const std::optional<core::JsonValue>& details = std::nullopt);
/// `error_response` without details: the entry the route families use.
Reply respond_error(std::uint16_t status, std::string_view code, std::string_view message);

/// The gate's authentication error.
struct McpAuthError {
  enum class Kind { InvalidRequest, CallerRequired, Unauthorized, Forbidden };
  Kind kind;
  /// InvalidRequest and Forbidden: the message.
  std::string message;

  static McpAuthError invalid_request(std::string message) {
    return {Kind::InvalidRequest, std::move(message)};
  }
  static McpAuthError caller_required() { return {Kind::CallerRequired, {}}; }
  static McpAuthError unauthorized() { return {Kind::Unauthorized, {}}; }
  static McpAuthError forbidden(std::string message) { return {Kind::Forbidden, std::move(message)}; }

  std::uint16_t status() const;
  std::string_view code() const;
  /// The message of the reply (fixed texts for CallerRequired and Unauthorized).
  std::string display() const;
  friend bool operator==(const McpAuthError&, const McpAuthError&) = default;
};

/// The message of a caller-required refusal.
inline constexpr std::string_view kCallerRequiredMessage =
    "this route requires a caller identity; direct HTTP POSTs from a non-assistant context are not "
    "authorized";

/// The reply of an `McpAuthError`, without details.
Reply auth_error_response(const McpAuthError& error);
/// 403 `caller_required`.
Reply respond_caller_required();

/// 501 `not_available`: a part of the engine that the route needs is not
/// built on this host yet. Never a success.
Reply not_available_response(std::string_view what);

}  // namespace tavrin::engine::mcp_http_server

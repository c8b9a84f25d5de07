#pragma once

// The shapes of JSON-RPC 2.0 messages: the record every incoming message is
// read into, with its rule for telling requests, responses and notifications
// apart, and the compact texts of the three messages we write.
//
// Key order is part of the wire form: the request and notification envelopes
// keep `jsonrpc`, `method`, (`id`,) `params` in that order; the response
// envelope is an ordinary value, written with its keys sorted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// One JSON-RPC message as read: every member optional; a null member counts
/// as absent; other members (such as `jsonrpc`) are ignored.
struct JsonRpcIncoming {
  std::optional<JsonValue> id;
  std::optional<std::string> method;
  std::optional<JsonValue> params;
  std::optional<JsonValue> result;
  std::optional<JsonValue> error;

  /// Reads one message text; fails with the JSON reader's text when it is not
  /// JSON, not an object, or `method` is not a string.
  static Result<JsonRpcIncoming, std::string> deserialize(std::string_view text);
  /// The same from an already parsed value.
  static Result<JsonRpcIncoming, std::string> from_value(const nlohmann::json& value);

  /// A method and an id: the peer asks and awaits an answer.
  bool is_request() const { return method && id; }
  /// A method and no id: the peer tells and awaits nothing.
  bool is_notification() const { return method && !id; }
  /// An id and no method: the answer to one of our requests.
  bool is_response() const { return id && !method; }
};

/// {"jsonrpc":"2.0","method":...,"id":n,"params":...}, compact, no line feed.
std::string jsonrpc_request_text(std::string_view method, std::uint64_t id, const nlohmann::json& params);
/// {"jsonrpc":"2.0","method":...,"params":...}, compact, no line feed.
std::string jsonrpc_notification_text(std::string_view method, const nlohmann::json& params);
/// {"id":...,"jsonrpc":"2.0","result":...}, compact, no line feed; the id
/// exactly as the peer's request carried it.
std::string jsonrpc_response_text(const nlohmann::json& id, const nlohmann::json& result);

}  // namespace tavrin::core

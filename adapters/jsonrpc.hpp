#pragma once

// The JSON-RPC 2.0 toolkit the adapters share: one engine-wide request-id
// counter, the writers of request, notification and response lines (compact
// JSON, one per line, flushed), the reader of one incoming message, and the
// reader of the first response on an agent's output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::adapters {

class ManagedProcess;

/// One JSON-RPC message as read: every member optional; a null member counts
/// as absent; other members (such as `jsonrpc`) are ignored.
struct JsonRpcIncoming {
  std::optional<core::JsonValue> id;
  std::optional<std::string> method;
  std::optional<core::JsonValue> params;
  std::optional<core::JsonValue> result;
  std::optional<core::JsonValue> error;

  /// Reads one line; fails with the reader's text when it is not a JSON
  /// object or `method` is not a string.
  static Result<JsonRpcIncoming, std::string> deserialize(std::string_view line);
  /// The same from an already parsed value.
  static Result<JsonRpcIncoming, std::string> from_value(const nlohmann::json& value);
};

/// The next id of the one engine-wide request counter (the first is 1).
std::uint64_t next_request_id();

/// Writes {"jsonrpc":"2.0","method":...,"id":n,"params":...} and a line feed.
/// Io when writing fails.
Result<void, AdapterError> send_request(ManagedProcess& process, std::string_view method, std::uint64_t id,
                                        const nlohmann::json& params);
/// Writes {"jsonrpc":"2.0","method":...,"params":...} and a line feed.
Result<void, AdapterError> write_jsonrpc_notification(ManagedProcess& process, std::string_view method,
                                                      const nlohmann::json& params);
/// Writes {"id":...,"jsonrpc":"2.0","result":...} and a line feed.
Result<void, AdapterError> write_jsonrpc_response(ManagedProcess& process, const nlohmann::json& id,
                                                  const nlohmann::json& result);

/// A response read while waiting for one.
struct JsonRpcAnswer {
  std::optional<core::JsonValue> result;
  /// The error's `message` and `code` when the response carries one.
  std::optional<std::pair<std::string, std::int64_t>> error;
};

/// Reads lines until the first response (an id and no method), skipping
/// blank lines, notifications and requests; its id is not compared. Io on a
/// read failure, Json for a line that is not JSON, Protocol "EOF while
/// waiting for JSON-RPC response" at the end of the output.
Result<JsonRpcAnswer, AdapterError> read_jsonrpc_response(ManagedProcess& process);

/// The Json kind ("JSON parse error: {}") and the Io kind ("Process I/O error: {}").
AdapterError json_error(std::string text);
AdapterError io_error(std::string text);

}  // namespace tavrin::adapters

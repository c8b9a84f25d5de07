#pragma once

// JSON-RPC over a byte stream: a pair of file descriptors, one read and one
// written, with one of two framings.
//
// - Newline-delimited: one compact JSON text per line, as the agents speak on
//   their standard input and output. A line ends at a line feed; a carriage
//   return right before it belongs to the terminator. At the end of the
//   stream, bytes after the last line feed still form a last message.
// - Content-Length: a header block ("Content-Length: N", other headers
//   allowed, each ended by CR LF, the block by an empty line) and then exactly
//   N bytes of body, as language servers and debug adapters speak.
//
// The decoder turns bytes into message bodies without any I/O, so that a
// reader can feed it whatever one read returned; the transport owns the two
// descriptors and the decoder. Malformed input is an error value; once the
// framing is broken (a bad header, a body cut short) the decoder keeps
// answering that error, since nothing after it can be trusted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/jsonrpc_message.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// How messages are delimited on the stream.
enum class JsonRpcFraming {
  NewlineDelimited,
  ContentLength,
};

/// Failure of a transport step.
struct JsonRpcTransportError {
  enum class Kind {
    Io,              ///< reading or writing failed; `os_error` is the errno
    TimedOut,        ///< no whole message arrived in time
    BadHeader,       ///< a header block without a valid Content-Length
    Truncated,       ///< the stream ended inside a message
    InvalidMessage,  ///< a body that is not a JSON-RPC message; the JSON reader's text
  };
  Kind kind;
  std::string message;
  int os_error = 0;

  /// The snake_case wire code of `kind`.
  std::string_view code() const;
  const std::string& display() const { return message; }
};

/// A header block longer than this is refused as BadHeader rather than
/// buffered without end.
inline constexpr std::size_t kMaxJsonRpcHeaderBytes = 8192;

/// `body` framed for the wire: followed by a line feed, or preceded by its
/// "Content-Length: N\r\n\r\n" header.
std::string frame_jsonrpc(JsonRpcFraming framing, std::string_view body);

/// Cuts a byte stream into message bodies. Not thread-safe.
class JsonRpcDecoder {
 public:
  explicit JsonRpcDecoder(JsonRpcFraming framing) : framing_(framing) {}

  /// Appends bytes as they were read.
  void feed(std::string_view bytes);
  /// The next whole body, taken out of the buffer; none when more bytes are
  /// needed. BadHeader when a header block has no valid Content-Length (or
  /// grows past `kMaxJsonRpcHeaderBytes`).
  Result<std::optional<std::string>, JsonRpcTransportError> next();
  /// At the end of the stream, after `next` gave none: the unterminated last
  /// line (newline framing) or none when nothing is left; Truncated when a
  /// Content-Length message was cut short.
  Result<std::optional<std::string>, JsonRpcTransportError> finish();

 private:
  Result<std::optional<std::string>, JsonRpcTransportError> next_line();
  Result<std::optional<std::string>, JsonRpcTransportError> next_counted();
  std::string_view pending() const { return std::string_view(buffer_).substr(start_); }
  void consume(std::size_t bytes);

  JsonRpcFraming framing_;
  std::string buffer_;
  std::size_t start_ = 0;    // bytes before it are consumed
  std::size_t scanned_ = 0;  // bytes of pending() known to hold no terminator
  std::optional<std::size_t> body_length_;
  std::optional<JsonRpcTransportError> broken_;
};

/// Messages over a descriptor read from and one written to (a child's
/// standard output and input, or the two ends of a socket). Reading and
/// writing may run on different threads at once; two writers never
/// interleave their messages, two readers take turns.
class JsonRpcTransport {
 public:
  /// Owns both descriptors; either may be empty (reads then end at once,
  /// writes fail with EPIPE).
  JsonRpcTransport(JsonRpcFraming framing, OwnedFd input, OwnedFd output);
  JsonRpcTransport(const JsonRpcTransport&) = delete;
  JsonRpcTransport& operator=(const JsonRpcTransport&) = delete;

  JsonRpcFraming framing() const { return framing_; }

  /// Writes one message body, framed, in full. Io on failure (EPIPE once the
  /// output is closed or the peer stopped reading; never SIGPIPE).
  Result<void, JsonRpcTransportError> send_text(std::string_view body);
  /// Writes `jsonrpc_request_text(method, id, params)`.
  Result<void, JsonRpcTransportError> send_request(std::string_view method, std::uint64_t id,
                                                   const nlohmann::json& params);
  /// Writes `jsonrpc_notification_text(method, params)`.
  Result<void, JsonRpcTransportError> send_notification(std::string_view method,
                                                        const nlohmann::json& params);
  /// Writes `jsonrpc_response_text(id, result)`.
  Result<void, JsonRpcTransportError> send_response(const nlohmann::json& id, const nlohmann::json& result);
  /// Closes the output (end of input for the peer); later writes fail.
  void close_output();

  /// The next message body exactly as framed (not parsed, possibly blank);
  /// none at the end of the stream. With a time-out, TimedOut when no whole
  /// body arrived in time; what was read so far stays for the next call.
  Result<std::optional<std::string>, JsonRpcTransportError> receive_text(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  /// The next message: bodies are trimmed, blank ones skipped, and the rest
  /// read as `JsonRpcIncoming`; InvalidMessage with the reader's text when one
  /// is not. None at the end of the stream.
  Result<std::optional<JsonRpcIncoming>, JsonRpcTransportError> receive(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  /// The next response (`is_response`), dropping requests and notifications
  /// on the way; its id is not compared with anything. The time-out covers
  /// the whole wait.
  Result<std::optional<JsonRpcIncoming>, JsonRpcTransportError> receive_response(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  Result<std::optional<std::string>, JsonRpcTransportError> read_body(Deadline deadline);
  Result<std::optional<JsonRpcIncoming>, JsonRpcTransportError> read_message(Deadline deadline);

  const JsonRpcFraming framing_;
  std::mutex output_mutex_;
  OwnedFd output_;
  std::mutex input_mutex_;
  OwnedFd input_;
  JsonRpcDecoder decoder_;
  bool input_ended_ = false;
};

}  // namespace tavrin::core

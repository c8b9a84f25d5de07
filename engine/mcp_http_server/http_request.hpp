#pragma once

// One request of the loopback server as read from its connection, and the
// pieces of HTTP/1.1 the server understands: where the head ends, the
// declared body length, the body limits of each route family, the request
// line and plain header look-ups. Everything is decided by prefix tests on
// the head text; no header map is ever built.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/mcp_http_server/reply.hpp"

namespace tavrin::engine::mcp_http_server {

/// Size of each read while the head is incomplete.
inline constexpr std::size_t kReadChunk = 1024;
/// Longest head accepted (the end of head may lie exactly here).
inline constexpr std::size_t kMaxHeadBytes = 65536;
inline constexpr std::uint64_t kEmulatorBodyLimit = 65536;
inline constexpr std::uint64_t kIdeBodyLimit = 65536;
/// 6 MiB plus 64 KiB.
inline constexpr std::uint64_t kComputerUseBodyLimit = 6356992;
inline constexpr std::uint64_t kAgentHookBodyLimit = 2097152;
inline constexpr std::uint64_t kGeneralBodyLimit = 67108864;
/// Bodies of the MCP helper's bootstrap exchange and ready ping are a few ids.
inline constexpr std::uint64_t kMcpHandshakeBodyLimit = 65536;
/// Largest body buffer reserved up front from a declared length.
inline constexpr std::size_t kBodyReserveCap = 65536;

/// One complete request.
struct RawRequest {
  /// The bytes up to and including the line break that ends the last header
  /// line, decoded as UTF-8 (invalid sequences become U+FFFD). Starts with the
  /// request line as received.
  std::string head;
  /// Exactly Content-Length bytes.
  std::string body;
};

/// Why no complete request could be read.
struct ReadRequestError {
  enum class Kind { Closed, TooLarge, TimedOut, Refused };
  Kind kind;
  /// Closed and TooLarge: the message; empty for TimedOut and Refused.
  std::string message;
  /// Refused: the reply to send instead of reading the body.
  Reply refusal{};
};

/// Where the head ends in a buffer: `head_end` is the length of the head
/// (its last line break included), `body_start` where the body begins.
struct HeadEnd {
  std::size_t head_end = 0;
  std::size_t body_start = 0;
};

/// The first "\r\n\r\n" of `buffer`, or failing that the first "\n\n".
std::optional<HeadEnd> find_head_end(std::string_view buffer);

/// The declared Content-Length of a head: the last valid "content-length:"
/// line (name in any case, directly followed by the colon; an optional "+"
/// then digits, no overflow); 0 when there is none. Invalid values are ignored.
std::uint64_t declared_content_length(std::string_view head);

/// Method and path of the first line split on ASCII white space; nullopt
/// unless it has exactly three tokens.
struct RequestLine {
  std::string_view method;
  std::string_view path;
};
std::optional<RequestLine> parse_request_line(std::string_view head);

/// True for method "POST" and path "/terminal-hooks/agent-event" exactly.
bool is_agent_hook_request(std::string_view method, std::string_view path);

/// Nothing, or the TooLarge error with the family's message when the declared
/// body exceeds the limit that the head's route family allows.
std::optional<ReadRequestError> request_body_limit(std::string_view head, std::uint64_t content_length);

/// Method and path of the first line split on Unicode white space: the first
/// and second tokens, each empty when missing. Used by the gate.
RequestLine split_method_and_path(std::string_view head);

/// The path of a "POST <path> HTTP/..." first line of exactly three tokens
/// (split on Unicode white space); nullopt otherwise.
std::optional<std::string_view> parse_post_path(std::string_view head);

/// The trimmed value of the first header line whose name (trimmed, any ASCII
/// case) equals `lower_name`; nullopt when there is none.
std::optional<std::string_view> header_value(std::string_view head, std::string_view lower_name);

/// The bytes of the next request read incrementally: feed what arrives with
/// `feed` until it reports a complete request or an error. Keeps the 1 KiB
/// reading rule of the server (the caller reads at most `wanted()` bytes).
class RequestReader {
 public:
  /// What `feed` concluded.
  struct NeedMore {};
  using Progress = std::variant<NeedMore, RawRequest, ReadRequestError>;

  /// Consulted once the head is complete and within the body limits, before
  /// any body byte is kept: a reply refuses the request, nothing admits it.
  using BodyGate = std::function<std::optional<Reply>(std::string_view head, std::uint64_t content_length)>;

  explicit RequestReader(BodyGate gate = {});

  /// How many bytes the next read may take: 1,024 while the head is open,
  /// then at most the missing body bytes.
  std::size_t wanted() const;
  /// Takes bytes just read; an empty chunk means the peer closed its side.
  Progress feed(std::string_view chunk);
  /// True once the head is complete and the body is being read.
  bool in_body() const { return in_body_; }

 private:
  Progress finish_head(std::size_t head_end, std::size_t body_start);

  BodyGate gate_;
  std::string buffer_;
  bool in_body_ = false;
  std::string head_;
  std::string body_;
  std::uint64_t content_length_ = 0;
};

}  // namespace tavrin::engine::mcp_http_server

#pragma once

// The command line's HTTP client for the engine's loopback server: plain
// HTTP/1.1 to 127.0.0.1 only, so no proxy setting can reroute it, redirects
// are never followed, connects are bounded and reply bodies are size-limited.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/cancel_token.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// Why a request got no (complete) reply.
struct HttpFailure {
  enum class Kind {
    TimedOut,   ///< the request's or the connect's time limit passed
    Refused,    ///< nothing accepted the connection
    Cancelled,  ///< the command abandoned the request
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  /// Set when the status line and headers arrived but the body did not.
  std::optional<HttpFailure> body_error;

  /// The raw value of the first header with this name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

class HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds connect_timeout{2000};
    /// Larger reply bodies are refused rather than held in memory.
    std::size_t body_limit = 16 * 1024 * 1024;
  };

  explicit HttpClient(std::uint16_t port) : HttpClient(port, Options{}) {}
  HttpClient(std::uint16_t port, Options options) : port_(port), options_(options) {}

  std::uint16_t port() const { return port_; }

  /// Sends one request to 127.0.0.1 on the port, on a fresh connection, and
  /// reads the reply: the head first, then the body (a body failure is left in
  /// `body_error`). `timeout` bounds the whole exchange; the connect is also
  /// bounded by the connect limit. A cancelled token ends it with Cancelled.
  Result<HttpResponse, HttpFailure> send(std::string_view method, std::string_view target,
                                         const std::vector<HttpHeader>& headers, std::string_view body,
                                         std::chrono::nanoseconds timeout,
                                         CancelToken* cancel = nullptr) const;

 private:
  std::uint16_t port_;
  Options options_;
};

/// True when a TCP connection to 127.0.0.1 on `port` is accepted within
/// `limit`; the connection is closed at once.
bool loopback_accepts(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace tavrin::cli::commands

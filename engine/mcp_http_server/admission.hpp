#pragma once

// What the loopback server decides about a connection before it spends memory
// on it: how many connections may be open at once, how many body bytes all
// connections together may hold, and which requests are refused from their
// head alone. A request whose head carries no credential the engine knows
// (the operator token, a live capability or the agent-hook credential) gets
// only a small body: nothing it could be answered without a credential needs
// more, so a stranger cannot make the engine hold megabytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/mcp_http_server/reply.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerContext;

/// Most body bytes read for a request whose head carries no known credential.
inline constexpr std::uint64_t kUnauthenticatedBodyLimit = 65536;
/// Default ceiling on connections open at once (lowered to fit the
/// descriptor limit, see `default_max_connections`).
inline constexpr std::size_t kMaxConnections = 4096;
/// Default ceiling on the body bytes that all connections may hold at once.
inline constexpr std::uint64_t kMaxBodyBytesInFlight = 256ull * 1024 * 1024;

/// `kMaxConnections`, or fewer when the process's soft descriptor limit
/// leaves less room (128 descriptors are kept for everything else; at least 16).
std::size_t default_max_connections();

/// Counters shared by every connection of one server. Thread-safe.
class ConnectionLimits {
 public:
  ConnectionLimits(std::size_t max_connections, std::uint64_t max_body_bytes);
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  /// Holds one open connection (or some body bytes) until destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();
    /// Gives the held amount back now.
    void release();

   private:
    friend class ConnectionLimits;
    Hold(std::atomic<std::uint64_t>* counter, std::uint64_t amount) : counter_(counter), amount_(amount) {}
    std::atomic<std::uint64_t>* counter_ = nullptr;
    std::uint64_t amount_ = 0;
  };

  /// A place for one more connection; none when all are taken.
  std::optional<Hold> open_connection();
  /// Room for `bytes` more body bytes; none when the budget would be exceeded.
  std::optional<Hold> reserve_body(std::uint64_t bytes);

  std::uint64_t open_connections() const { return connections_.load(); }
  std::uint64_t body_bytes_in_flight() const { return body_bytes_.load(); }

 private:
  static std::optional<Hold> take(std::atomic<std::uint64_t>& counter, std::uint64_t amount,
                                  std::uint64_t ceiling);

  std::uint64_t max_connections_;
  std::uint64_t max_body_bytes_;
  std::atomic<std::uint64_t> connections_{0};
  std::atomic<std::uint64_t> body_bytes_{0};
};

/// The reply for a connection beyond the open-connection ceiling: 503
/// `server_busy` "too many open connections".
Reply too_many_connections_reply();

/// True when the head's bearer token is the operator token, a live
/// capability, or (on the agent-hook route) the agent-hook credential.
bool head_has_known_credential(const ServerContext& server, std::string_view head);

/// The refusal of a request from its head alone, before any body byte is read:
/// - the agent-hook route without its credential: the route's own 401;
/// - a body over `kUnauthenticatedBodyLimit` without a known credential: 401
///   `unauthorized` "missing or invalid MCP capability token".
/// Nothing when the request may go on.
std::optional<Reply> refuse_from_head(const ServerContext& server, std::string_view head,
                                      std::uint64_t content_length);

}  // namespace tavrin::engine::mcp_http_server

#pragma once

// The engine's HTTP/1.1 server on the loopback interface. One accept loop and
// one coroutine per connection on the runtime's io_context; every connection
// carries exactly one request and one reply and is then closed. The open
// connections and the body bytes they hold are capped, and a request is
// refused from its head before its body is read when it lacks a credential
// (see admission.hpp). Blocking
// route work runs on the runtime's blocking pool; a request held open for the
// user's answer costs a suspended coroutine and its socket, never a thread.
//
// Starting binds 127.0.0.1 on a port the system picks and publishes the
// runtime files `mcp-auth` (the operator token) and then `mcp-port` under the
// data root, owner-only; stopping closes the listener and removes the files
// while they still hold this server's values.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "engine/mcp_http_server/admission.hpp"
#include "engine/mcp_http_server/server_context.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerOptions {
  /// The whole head and body must arrive within this time of the connection's start.
  std::chrono::steady_clock::duration request_deadline = std::chrono::seconds(15);
  /// Port to bind on 127.0.0.1; 0 lets the system pick one.
  std::uint16_t port = 0;
  /// Write `mcp-auth` and `mcp-port` after binding (and remove them on stop).
  bool publish_runtime_files = true;
  /// Connections open at once; one more is answered 503 and closed at once.
  /// 0: `default_max_connections()`.
  std::size_t max_connections = 0;
  /// Body bytes all connections may hold at once; a request that would pass
  /// it is answered 503 before its body is read.
  std::uint64_t max_body_bytes_in_flight = kMaxBodyBytesInFlight;
  /// The wait before accepting again when the process is out of descriptors.
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);
};

class McpHttpServer {
 public:
  /// Binds the listener, starts the accept loop on the context's runtime and
  /// publishes the runtime files (a failure there is logged and the server
  /// runs on). Errors: "Failed to bind HTTP server: {}", "Failed to get
  /// local address: {}".
  static Result<std::shared_ptr<McpHttpServer>, std::string> start(std::shared_ptr<ServerContext> server,
                                                                   ServerOptions options = {});

  McpHttpServer(const McpHttpServer&) = delete;
  McpHttpServer& operator=(const McpHttpServer&) = delete;
  /// Stops the server.
  ~McpHttpServer();

  /// The bound port.
  std::uint16_t port() const;
  /// Closes the listener and removes the runtime files it published.
  /// Connections already accepted finish on their own. Idempotent.
  void stop();

  struct State;

 private:
  explicit McpHttpServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

/// Writes the operator token to `mcp-auth`, then the port to `mcp-port`
/// (the second is tried even when the first failed), both owner-only. Each
/// failure is "write {}: {}"; two are joined by "; ".
Result<void, std::string> publish_runtime_files(const ServerContext& server, std::uint16_t port);

}  // namespace tavrin::engine::mcp_http_server

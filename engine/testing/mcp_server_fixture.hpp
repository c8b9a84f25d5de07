#pragma once

// A running loopback server over a temporary engine context, and a small
// blocking HTTP client speaking to it over real loopback sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::testing {

/// One response as the client saw it.
struct HttpResponse {
  int status = 0;  ///< 0 when nothing (or no status line) came back
  std::string head;
  std::string body;
  std::string raw;

  /// The body as JSON (null when it is not JSON).
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  /// The value of a header (name in lower case), or empty.
  std::string header(std::string_view lower_name) const;
};

/// A connected loopback client socket.
class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes) const;
  /// Closes the sending side (the server then sees the end of the stream).
  void shutdown_send() const;
  /// Reads until the server closes; gives up after `timeout`.
  HttpResponse read_response(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

/// "POST {path} HTTP/1.1" with a Content-Length and optional headers.
std::string post_request(std::string_view path, std::string_view body,
                         const std::map<std::string, std::string>& headers = {});
/// As `post_request` with "Authorization: Bearer {token}".
std::string post_with_token(std::string_view path, std::string_view body, std::string_view token);

class McpServerTest : public ContextTest {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (http_) http_->stop();
    http_.reset();
  }

  /// Builds the context and starts a server with the given host handles.
  void start(mcp_http_server::ServerHost host = {},
             std::chrono::milliseconds deadline = std::chrono::milliseconds(15000));
  /// Builds the context and starts a server with the given options.
  void start_with(mcp_http_server::ServerOptions options, mcp_http_server::ServerHost host = {});

  /// Sends one request on its own connection and reads the whole reply.
  HttpResponse request(std::string_view raw) const;
  HttpResponse post(std::string_view path, std::string_view body,
                    std::optional<std::string> token = std::nullopt) const;

  /// A work item stored on disk and cached, with a capability issued for it.
  struct Session {
    core::WorkItemFull item;
    std::string token;
  };
  Session make_session(core::WorkItemStatus status = core::WorkItemStatus::Running,
                       std::optional<std::string> assistant_id = {});

  std::uint16_t port() const { return http_->port(); }

  std::shared_ptr<mcp_http_server::ServerContext> server_;
  std::shared_ptr<mcp_http_server::McpHttpServer> http_;
};

}  // namespace tavrin::engine::testing

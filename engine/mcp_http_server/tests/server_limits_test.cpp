// What the loopback server spends on a connection before it knows who calls:
// bodies refused from the head, the shared body budget, the connection
// ceiling, and the accept loop when the process runs out of descriptors.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/mcp_http_server/server.hpp"
#include "engine/testing/mcp_server_fixture.hpp"
#include "tests/support/descriptor_pressure.hpp"

namespace tavrin::engine::testing {
namespace {

using namespace std::chrono_literals;
using ::tavrin::testing::hold_loopback_connections_in_child;
using ::tavrin::testing::open_descriptor_count;
using Clock = std::chrono::steady_clock;

// A head declaring `length` body bytes, with an optional bearer token.
std::string head_only(std::string_view path, std::uint64_t length, std::string_view token = {}) {
  std::string head =
      fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n", path);
  if (!token.empty()) head += fmt::format("Authorization: Bearer {}\r\n", token);
  return head + fmt::format("Content-Length: {}\r\n\r\n", length);
}

// A JSON object of exactly `size` bytes.
std::string padded_body(std::size_t size) {
  const std::string prefix = R"({"local_only":true,"pad":")";
  return prefix + std::string(size - prefix.size() - 2, 'p') + "\"}";
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(McpServerTest, BodiesWithoutAKnownCredentialAreRefusedFromTheHead) {
  start({}, 3000ms);
  const auto session = make_session();
  struct Case {
    std::string path;
    std::uint64_t length;
    std::string token;
    std::string message;
  };
  const std::string capability_message = "missing or invalid MCP capability token";
  const Case cases[] = {
      {"/permission", 8u << 20, "", capability_message},
      {"/permission", 65537, "wrong-token", capability_message},
      {"/hosts/list", 60u << 20, "", capability_message},
      {"/computer/click", 6u << 20, "", capability_message},
      {"/worktrees/list", 1u << 20, "", capability_message},
      {"/terminal-hooks/agent-event", 1u << 20, session.token,
       "missing or invalid agent hook credential; the hook shim presents the token through the restricted "
       "agent-hooks curl config"},
  };
  for (const auto& c : cases) {
    // Only the head is sent: the refusal must come without any body byte.
    Client client(port());
    client.send(head_only(c.path, c.length, c.token));
    const auto started = Clock::now();
    auto response = client.read_response(2000ms);
    EXPECT_EQ(response.status, 401) << c.path << " " << c.length;
    EXPECT_EQ(response.json()["code"], "unauthorized") << c.path;
    EXPECT_EQ(response.json()["error"], c.message) << c.path;
    EXPECT_LT(Clock::now() - started, 1000ms) << c.path;
  }

  // A known credential keeps the route's own limit: the body is read and served.
  const std::string body = padded_body(200000);
  for (const auto& token : {ctx_->first_token(), session.token}) {
    auto response = request(head_only("/hosts/list", body.size(), token) + body);
    EXPECT_NE(response.status, 401) << response.body;
    EXPECT_NE(response.status, 408) << response.body;
  }
  // Small bodies still reach the route, which answers as before.
  EXPECT_EQ(post("/permission", "{}").status, 400);
}

TEST_F(McpServerTest, BodyBytesInFlightShareOneBudget) {
  mcp_http_server::ServerOptions options;
  options.request_deadline = 5000ms;
  options.max_body_bytes_in_flight = 1u << 20;
  start_with(options);
  const std::string token = ctx_->first_token();
  const std::string body = padded_body(700000);

  Client slow(port());
  slow.send(head_only("/hosts/list", body.size(), token) + body.substr(0, 1000));
  std::this_thread::sleep_for(200ms);

  Client refused(port());
  refused.send(head_only("/hosts/list", body.size(), token));
  auto busy = refused.read_response(2000ms);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.json()["code"], "server_busy");
  EXPECT_EQ(busy.json()["error"], "too many request bytes in flight");

  slow.send(body.substr(1000));
  EXPECT_EQ(slow.read_response().status, 200);
  // The finished request gave its share back.
  EXPECT_EQ(request(head_only("/hosts/list", body.size(), token) + body).status, 200);
}

TEST_F(McpServerTest, ConnectionsBeyondTheCeilingAreRefusedAtOnce) {
  mcp_http_server::ServerOptions options;
  options.request_deadline = 10000ms;
  options.max_connections = 3;
  start_with(options);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(port()));
  std::this_thread::sleep_for(200ms);

  Client extra(port());
  const auto started = Clock::now();
  auto response = extra.read_response(3000ms);
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.json()["code"], "server_busy");
  EXPECT_EQ(response.json()["error"], "too many open connections");
  EXPECT_LT(Clock::now() - started, 1000ms);

  // A closed connection frees its place.
  idle.pop_back();
  int status = 0;
  for (auto until = Clock::now() + 3s; Clock::now() < until && status != 200;) {
    status = request("GET /health HTTP/1.1\r\n\r\n").status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST_F(McpServerTest, OutOfDescriptorsTheAcceptLoopPausesReportsRarelyAndRecovers) {
  mcp_http_server::ServerOptions options;
  options.publish_runtime_files = false;
  options.max_connections = 10000;
  start_with(options);
  const std::uint16_t server_port = port();

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  ::testing::internal::CaptureStderr();
  rlimit low = saved;
  low.rlim_cur = open_descriptor_count() + 6;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  hold_loopback_connections_in_child(server_port, 40, 2000ms);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  // The child's connections are gone; the server accepts again.
  int health = 0;
  for (auto until = Clock::now() + 5s; Clock::now() < until && health != 200;) {
    health = request("GET /health HTTP/1.1\r\n\r\n").status;
    if (health != 200) std::this_thread::sleep_for(50ms);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(health, 200);
  const std::size_t reports = count_of(err, "MCP HTTP accept error: ");
  EXPECT_GE(reports, 1u) << err.substr(0, 2000);
  EXPECT_LE(reports, 4u) << err.substr(0, 2000);
}

}  // namespace
}  // namespace tavrin::engine::testing

// The daemon's health server over real loopback sockets: idle connections are
// closed, and running out of descriptors pauses it instead of stopping it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/http_api.hpp"
#include "core/broadcast.hpp"
#include "core/runtime.hpp"
#include "tests/support/descriptor_pressure.hpp"

namespace tavrin::cli::daemon {
namespace {

using namespace std::chrono_literals;
using ::tavrin::testing::hold_loopback_connections_in_child;
using ::tavrin::testing::open_descriptor_count;
using Clock = std::chrono::steady_clock;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` (when not empty) and reads until the server closes or
// `timeout` passes; what came back, and whether the server closed.
struct Exchange {
  std::string reply;
  bool closed = false;
};
Exchange exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds timeout) {
  Exchange result;
  const int fd = connect_to(port);
  if (fd < 0) return result;
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto until = Clock::now() + timeout;
  char buffer[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      result.closed = true;
      break;
    }
    result.reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

class HealthServerTest : public ::testing::Test {
 protected:
  void start(HealthServerOptions options) {
    auto [sender, receiver] = core::broadcast<engine::cloud::CloudStateEvent>(16);
    sender_ = std::make_unique<core::BroadcastSender<engine::cloud::CloudStateEvent>>(std::move(sender));
    auto started =
        start_health_server(*runtime_, 0, "127.0.0.1", std::make_shared<engine::work_items::WorkItemCache>(),
                            std::move(receiver), true, options);
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
  }
  void TearDown() override {
    if (server_.cancel) server_.cancel();
  }

  std::unique_ptr<core::Runtime> runtime_ = std::make_unique<core::Runtime>();
  std::unique_ptr<core::BroadcastSender<engine::cloud::CloudStateEvent>> sender_;
  HealthServer server_;
};

const std::string kHealthRequest = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST_F(HealthServerTest, IdleConnectionsAreClosedAfterTheIdleTimeout) {
  HealthServerOptions options;
  options.idle_timeout = 300ms;
  start(options);
  const auto started = Clock::now();
  auto idle = exchange(server_.port, "", 5s);
  EXPECT_TRUE(idle.closed);
  EXPECT_EQ(idle.reply, "");
  EXPECT_LT(Clock::now() - started, 3s);

  // A half-sent request is closed the same way; a whole one is answered.
  EXPECT_TRUE(exchange(server_.port, "GET /health HTTP/1.1\r\nHo", 5s).closed);
  auto answered = exchange(server_.port, kHealthRequest, 5s);
  EXPECT_TRUE(answered.reply.starts_with("HTTP/1.1 200")) << answered.reply;
}

TEST_F(HealthServerTest, OutOfDescriptorsItPausesAndServesAgainAfterwards) {
  HealthServerOptions options;
  options.idle_timeout = 500ms;
  start(options);
  const std::uint16_t port = server_.port;

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = open_descriptor_count() + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  hold_loopback_connections_in_child(port, 30, 1500ms);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  bool served = false;
  for (auto until = Clock::now() + 5s; Clock::now() < until && !served;) {
    served = exchange(port, kHealthRequest, 1s).reply.starts_with("HTTP/1.1 200");
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace tavrin::cli::daemon

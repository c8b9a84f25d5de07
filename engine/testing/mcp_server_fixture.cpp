#include "engine/testing/mcp_server_fixture.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "engine/prompts/pending_prompts.hpp"

namespace tavrin::engine::testing {

std::string HttpResponse::header(std::string_view lower_name) const {
  std::string_view rest = head;
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != lower_name) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return {};
}

Client::Client(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view bytes) const {
  while (!bytes.empty()) {
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Client::shutdown_send() const {
  ::shutdown(fd_, SHUT_WR);
}

HttpResponse Client::read_response(std::chrono::milliseconds timeout) const {
  HttpResponse response;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    response.raw.append(buffer, static_cast<std::size_t>(n));
  }
  auto end = response.raw.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  response.head = response.raw.substr(0, end + 2);
  response.body = response.raw.substr(end + 4);
  if (response.head.starts_with("HTTP/1.1 ")) response.status = std::stoi(response.head.substr(9, 3));
  return response;
}

std::string post_request(std::string_view path, std::string_view body,
                         const std::map<std::string, std::string>& headers) {
  std::string text =
      fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n", path, body.size());
  for (const auto& [name, value] : headers) text += fmt::format("{}: {}\r\n", name, value);
  text += "\r\n";
  text += body;
  return text;
}

std::string post_with_token(std::string_view path, std::string_view body, std::string_view token) {
  return post_request(path, body, {{"Authorization", fmt::format("Bearer {}", token)}});
}

void McpServerTest::start(mcp_http_server::ServerHost host, std::chrono::milliseconds deadline) {
  mcp_http_server::ServerOptions options;
  options.request_deadline = deadline;
  start_with(options, std::move(host));
}

void McpServerTest::start_with(mcp_http_server::ServerOptions options, mcp_http_server::ServerHost host) {
  if (http_) http_->stop();
  http_.reset();
  build();
  host.runtime = runtime_.get();
  server_ = mcp_http_server::make_server_context(ctx_, std::move(host));
  auto started = mcp_http_server::McpHttpServer::start(server_, options);
  ASSERT_TRUE(started) << started.error();
  http_ = *started;
}

HttpResponse McpServerTest::request(std::string_view raw) const {
  Client client(port());
  client.send(raw);
  return client.read_response();
}

HttpResponse McpServerTest::post(std::string_view path, std::string_view body,
                                 std::optional<std::string> token) const {
  return request(token ? post_with_token(path, body, *token) : post_request(path, body));
}

McpServerTest::Session McpServerTest::make_session(core::WorkItemStatus status,
                                                   std::optional<std::string> assistant_id) {
  Session session;
  session.item = item("session", root_dir_.path().string(), status);
  if (assistant_id) {
    session.item.kind = core::AssistantKind{core::AgentBinding{"claude-code", std::nullopt, {}},
                                            *assistant_id, "Helper", "manual"};
  }
  ctx_->persist_work_item(session.item);
  session.token = server_->capabilities->issue(session.item.id, assistant_id);
  return session;
}

}  // namespace tavrin::engine::testing

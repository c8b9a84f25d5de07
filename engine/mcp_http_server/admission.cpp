#include "engine/mcp_http_server/admission.hpp"

#include <algorithm>
#include <utility>

#include "core/fd_limit.hpp"
#include "engine/mcp_http_server/agent_hook.hpp"
#include "engine/mcp_http_server/http_request.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

// Descriptors left for the engine's files, pipes and children.
constexpr std::uint64_t kReservedDescriptors = 128;
constexpr std::size_t kLeastConnections = 16;

bool is_agent_hook_head(std::string_view head) {
  auto line = parse_request_line(head);
  return line && is_agent_hook_request(line->method, line->path);
}

}  // namespace

std::size_t default_max_connections() {
  const auto limit = core::open_file_limit();
  if (limit.soft == 0 || limit.soft == UINT64_MAX) return kMaxConnections;
  if (limit.soft <= kReservedDescriptors + kLeastConnections) return kLeastConnections;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kMaxConnections, limit.soft - kReservedDescriptors));
}

ConnectionLimits::ConnectionLimits(std::size_t max_connections, std::uint64_t max_body_bytes)
    : max_connections_(max_connections), max_body_bytes_(max_body_bytes) {}

ConnectionLimits::Hold::Hold(Hold&& other) noexcept
    : counter_(std::exchange(other.counter_, nullptr)), amount_(std::exchange(other.amount_, 0)) {}

ConnectionLimits::Hold& ConnectionLimits::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    counter_ = std::exchange(other.counter_, nullptr);
    amount_ = std::exchange(other.amount_, 0);
  }
  return *this;
}

ConnectionLimits::Hold::~Hold() {
  release();
}

void ConnectionLimits::Hold::release() {
  if (counter_) counter_->fetch_sub(amount_);
  counter_ = nullptr;
  amount_ = 0;
}

std::optional<ConnectionLimits::Hold> ConnectionLimits::take(std::atomic<std::uint64_t>& counter,
                                                             std::uint64_t amount, std::uint64_t ceiling) {
  std::uint64_t current = counter.load();
  do {
    if (amount > ceiling || current > ceiling - amount) return std::nullopt;
  } while (!counter.compare_exchange_weak(current, current + amount));
  return Hold(&counter, amount);
}

std::optional<ConnectionLimits::Hold> ConnectionLimits::open_connection() {
  return take(connections_, 1, max_connections_);
}

std::optional<ConnectionLimits::Hold> ConnectionLimits::reserve_body(std::uint64_t bytes) {
  return take(body_bytes_, bytes, max_body_bytes_);
}

Reply too_many_connections_reply() {
  return respond_error(503, "server_busy", "too many open connections");
}

bool head_has_known_credential(const ServerContext& server, std::string_view head) {
  auto token = engine::sessions::launch::read_bearer_token(head);
  if (!token || token->empty()) return false;
  if (engine::sessions::launch::constant_time_equals(*token, server.operator_token())) return true;
  if (is_agent_hook_head(head)) return has_agent_hook_credential(head, server.agent_hook_credential());
  return server.capabilities->authenticate(*token).has_value();
}

std::optional<Reply> refuse_from_head(const ServerContext& server, std::string_view head,
                                      std::uint64_t content_length) {
  // The hook route answers a missing credential with this same reply whatever the body holds.
  if (is_agent_hook_head(head) && !has_agent_hook_credential(head, server.agent_hook_credential())) {
    return respond_error(401, "unauthorized", kAgentHookUnauthorizedMessage);
  }
  if (content_length > kUnauthenticatedBodyLimit && !head_has_known_credential(server, head)) {
    return auth_error_response(McpAuthError::unauthorized());
  }
  return std::nullopt;
}

}  // namespace tavrin::engine::mcp_http_server

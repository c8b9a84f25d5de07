#include "engine/mcp_http_server/server.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "core/accept_throttle.hpp"
#include "core/async.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_http_server/http_request.hpp"
#include "engine/mcp_http_server/route_table.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/permission_state.hpp"

namespace tavrin::engine::mcp_http_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_http_server";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Largest single read while the body arrives.
constexpr std::size_t kBodyChunk = 65536;

// One connection's deadline: when it fires while the request is still being
// read, the pending read is cancelled and the connection answers 408.
struct Deadline {
  bool reading = true;
  bool expired = false;
};

asio::awaitable<Result<void, std::string>> write_reply(tcp::socket& socket, const Reply& reply) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(reply.bytes), kTuple);
  (void)written;
  if (error) co_return unexpected(fmt::format("Write error: {}", error.message()));
  co_return Result<void, std::string>{};
}

// Reads one request under the connection's deadline. Before any body byte is
// kept, the head must pass `refuse_from_head` and the body must fit in the
// server's budget; `body_hold` then keeps its share until the route is done.
asio::awaitable<RequestReader::Progress> read_request(const std::shared_ptr<tcp::socket>& socket,
                                                      const std::shared_ptr<Deadline>& deadline,
                                                      const ServerContext& server, ConnectionLimits& limits,
                                                      ConnectionLimits::Hold& body_hold) {
  RequestReader reader([&](std::string_view head, std::uint64_t length) -> std::optional<Reply> {
    if (auto refusal = refuse_from_head(server, head, length)) return refusal;
    if (length == 0) return std::nullopt;
    auto hold = limits.reserve_body(length);
    if (!hold) return respond_error(503, "server_busy", "too many request bytes in flight");
    body_hold = std::move(*hold);
    return std::nullopt;
  });
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    const std::size_t want = std::min(reader.wanted(), reader.in_body() ? kBodyChunk : kReadChunk);
    if (buffer.size() < want) buffer.resize(want);
    auto [error, n] = co_await socket->async_read_some(asio::buffer(buffer.data(), want), kTuple);
    RequestReader::Progress progress;
    if (error) {
      if (deadline->expired) co_return ReadRequestError{ReadRequestError::Kind::TimedOut, {}};
      if (error == asio::error::eof) {
        progress = reader.feed({});
      } else {
        co_return ReadRequestError{
            ReadRequestError::Kind::Closed,
            fmt::format("{} read error: {}", reader.in_body() ? "Body" : "Header", error.message())};
      }
    } else {
      progress = reader.feed(std::string_view(buffer.data(), n));
    }
    if (!std::holds_alternative<RequestReader::NeedMore>(progress)) co_return progress;
  }
}

// Completes once the client has closed its side of the connection (or the
// socket failed). Bytes the client sends meanwhile are left unread.
asio::awaitable<void> watch_client_disconnect(tcp::socket& socket) {
  for (;;) {
    auto [error] = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
    if (error) co_return;
    char byte = 0;
    const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) co_return;
    // Unread bytes hide the end of the stream from a peek; the peer's
    // shutdown still shows as a read hang-up.
    pollfd hangup{socket.native_handle(), POLLRDHUP, 0};
    if (::poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) co_return;
    co_await core::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace

struct McpHttpServer::State {
  State(std::shared_ptr<ServerContext> server_context, ServerOptions server_options, asio::io_context& io)
      : server(std::move(server_context)),
        options(server_options),
        io(io),
        strand(asio::make_strand(io)),
        acceptor(strand) {}

  std::shared_ptr<ServerContext> server;
  ServerOptions options;
  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  ConnectionLimits limits{options.max_connections != 0 ? options.max_connections : default_max_connections(),
                          options.max_body_bytes_in_flight};
  /// Used by the accept loop only.
  core::AcceptThrottle throttle{options.accept_pause};
  std::uint16_t port = 0;
  std::mutex mutex;
  bool stopped = false;
  bool published = false;
};

namespace {

using State = McpHttpServer::State;

// The body of one connection task.
asio::awaitable<Result<void, std::string>> handle_connection(std::shared_ptr<tcp::socket> socket,
                                                             std::shared_ptr<State> state) {
  auto& server = *state->server;
  auto deadline = std::make_shared<Deadline>();
  asio::steady_timer timer(socket->get_executor(), state->options.request_deadline);
  timer.async_wait([deadline, socket](boost::system::error_code error) {
    if (error || !deadline->reading) return;
    deadline->expired = true;
    boost::system::error_code ignored;
    socket->cancel(ignored);
  });

  ConnectionLimits::Hold body_hold;
  auto progress = co_await read_request(socket, deadline, server, state->limits, body_hold);
  deadline->reading = false;
  timer.cancel();

  // Replies and jobs are kept in named locals before `co_await`: GCC 12 can
  // destroy a temporary of a co_await expression twice.
  if (auto* failure = std::get_if<ReadRequestError>(&progress)) {
    if (failure->kind == ReadRequestError::Kind::Closed) co_return unexpected(std::move(failure->message));
    if (failure->kind == ReadRequestError::Kind::Refused)
      co_return co_await write_reply(*socket, failure->refusal);
    Reply refusal = failure->kind == ReadRequestError::Kind::TimedOut
                        ? respond_error(408, "request_timeout", "request not received in time")
                        : respond_error(413, "payload_too_large", failure->message);
    co_return co_await write_reply(*socket, refusal);
  }
  auto request = std::get<RawRequest>(std::move(progress));

  // The health check is answered right here; every other route may block.
  if (auto health = health_reply(server, request.head)) co_return co_await write_reply(*socket, *health);

  RouteOutcome outcome;
  try {
    auto route = [state, request = std::move(request)]() -> RouteOutcome {
      return route_request(*state->server, request);
    };
    outcome = co_await core::blocking(*server.runtime, std::move(route));
  } catch (const std::exception& e) {
    outcome = respond_error(500, "internal", fmt::format("request failed: {}", e.what()));
  }
  // The route has what it needs of the body; a held prompt waits without it.
  body_hold.release();

  if (auto* reply = std::get_if<Reply>(&outcome)) co_return co_await write_reply(*socket, *reply);

  // A held approval: the decision races the client going away, which
  // withdraws the prompt.
  if (auto* approval = std::get_if<HeldApproval>(&outcome)) {
    using namespace asio::experimental::awaitable_operators;
    auto decision = core::async_recv(approval->prompt.receiver);
    auto gone = watch_client_disconnect(*socket);
    auto race = std::move(decision) || std::move(gone);
    auto ended = co_await std::move(race);
    ApprovalOutcome result;
    if (ended.index() == 1) {
      auto withdraw = [state, kind = approval->kind, id = approval->prompt.work_item_id,
                       prompt_id = approval->prompt.prompt_id] {
        state->server->permissions->cancel_prompt(id, prompt_id, approval_cancel_reason(kind));
      };
      co_await core::blocking(*server.runtime, std::move(withdraw));
      result = approval_outcome(approval->kind, ApprovalEnd::Cancelled);
    } else if (auto action = std::get<0>(ended)) {
      result = approval_outcome(approval->kind, ApprovalEnd::Decided, *action);
    } else {
      result = approval_outcome(approval->kind, ApprovalEnd::Closed);
    }
    auto settle = [state, id = approval->prompt.work_item_id] {
      engine::prompts::settle_prompt(*state->server->app, *state->server->pending_prompts, id);
    };
    co_await core::blocking(*server.runtime, std::move(settle));
    Reply answer = approval->finish ? approval->finish(result) : respond_error(500, "internal", "no reply");
    co_return co_await write_reply(*socket, answer);
  }

  // A held prompt: wait without a time limit, answer, then settle the count
  // whether or not the answer could still be written.
  core::Uuid work_item_id;
  Reply reply;
  if (auto* held = std::get_if<HeldPermission>(&outcome)) {
    work_item_id = held->work_item_id;
    auto decision = co_await core::async_recv(held->decision);
    reply = permission_decision_reply(decision);
  } else {
    auto& question = std::get<HeldQuestion>(outcome);
    work_item_id = question.work_item_id;
    auto answer = co_await core::async_recv(question.answer);
    reply = question_answer_reply(answer, question.batch);
  }
  auto written = co_await write_reply(*socket, reply);
  try {
    auto settle = [state, work_item_id] {
      engine::prompts::settle_prompt(*state->server->app, *state->server->pending_prompts, work_item_id);
      if (state->server->host.ui_notifier) state->server->host.ui_notifier->tray_attention_state_changed();
    };
    co_await core::blocking(*server.runtime, std::move(settle));
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "[mcp-http] settling the prompt of {} failed: {}", work_item_id.to_string(),
              e.what());
  }
  co_return written;
}

asio::awaitable<void> serve_connection(std::shared_ptr<tcp::socket> socket, std::shared_ptr<State> state,
                                       ConnectionLimits::Hold open) {
  auto connection = handle_connection(socket, std::move(state));
  auto handled = co_await std::move(connection);
  if (!handled) std::fprintf(stderr, "MCP HTTP handler error: %s\n", handled.error().c_str());
  // Closing sends the end of the stream; there is never a second request.
  boost::system::error_code ignored;
  socket->close(ignored);
  open.release();
}

// Answers a connection beyond the ceiling without reading from it: one
// non-blocking send of the 503 (it fits any socket buffer), then close.
template <class Socket>
void refuse_connection(Socket& socket) {
  const Reply busy = too_many_connections_reply();
  (void)::send(socket.native_handle(), busy.bytes.data(), busy.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  boost::system::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
  socket.close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  for (;;) {
    auto strand = asio::make_strand(state->io);
    auto [error, socket] = co_await state->acceptor.async_accept(strand, kTuple);
    if (error) {
      if (error == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
      const auto step = state->throttle.on_failure(
          error.category() == boost::system::system_category() ? error.value() : 0);
      if (step.report) {
        if (step.suppressed > 0) {
          std::fprintf(stderr, "MCP HTTP accept error: %s (%llu more since the last report)\n",
                       error.message().c_str(), static_cast<unsigned long long>(step.suppressed));
        } else {
          std::fprintf(stderr, "MCP HTTP accept error: %s\n", error.message().c_str());
        }
      }
      // Out of descriptors the connection stays queued and the listener
      // readable: accepting again at once would only spin.
      if (step.pause.count() > 0) co_await core::sleep_for(step.pause);
      continue;
    }
    auto open = state->limits.open_connection();
    if (!open) {
      refuse_connection(socket);
      continue;
    }
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    auto executor = shared->get_executor();
    asio::co_spawn(executor, serve_connection(std::move(shared), state, std::move(*open)),
                   [state](std::exception_ptr failure) {
                     if (failure) state->server->runtime->report_failure(failure);
                   });
  }
}

// Removes a runtime file while it still holds what this server wrote.
void remove_if_ours(const std::filesystem::path& path, std::string_view content) {
  auto current = core::read_file_if_exists(path);
  if (!current || !*current || **current != content) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Result<void, std::string> publish_runtime_files(const ServerContext& server, std::uint16_t port) {
  const auto& paths = *server.app->paths;
  std::vector<std::string> failures;
  if (auto written = core::write_owner_only(paths.mcp_auth_file, server.operator_token()); !written) {
    failures.push_back(fmt::format("write {}: {}", paths.mcp_auth_file.string(), written.error().display()));
  }
  if (auto written = core::write_owner_only(paths.mcp_port_file, std::to_string(port)); !written) {
    failures.push_back(fmt::format("write {}: {}", paths.mcp_port_file.string(), written.error().display()));
  }
  if (failures.empty()) return {};
  return unexpected(fmt::format("{}", fmt::join(failures, "; ")));
}

Result<std::shared_ptr<McpHttpServer>, std::string> McpHttpServer::start(
    std::shared_ptr<ServerContext> server, ServerOptions options) {
  if (!server || !server->runtime) return unexpected(std::string("Failed to bind HTTP server: no runtime"));
  auto state = std::make_shared<State>(server, options, server->runtime->io());
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return unexpected(fmt::format("Failed to bind HTTP server: {}", error.message()));
  auto local = state->acceptor.local_endpoint(error);
  if (error) return unexpected(fmt::format("Failed to get local address: {}", error.message()));
  state->port = local.port();

  asio::co_spawn(state->strand, accept_loop(state), [state](std::exception_ptr failure) {
    if (failure) state->server->runtime->report_failure(failure);
  });

  if (options.publish_runtime_files) {
    if (auto published = publish_runtime_files(*server, state->port); !published) {
      log::warn(kLogTarget, "[mcp-http] failed to publish MCP runtime files: {}", published.error());
    }
    state->published = true;
  }
  return std::shared_ptr<McpHttpServer>(new McpHttpServer(std::move(state)));
}

McpHttpServer::McpHttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

McpHttpServer::~McpHttpServer() {
  stop();
}

std::uint16_t McpHttpServer::port() const {
  return state_->port;
}

void McpHttpServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  asio::post(state_->strand, [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
  if (state_->published) {
    const auto& paths = *state_->server->app->paths;
    remove_if_ours(paths.mcp_port_file, std::to_string(state_->port));
    remove_if_ours(paths.mcp_auth_file, state_->server->operator_token());
  }
}

}  // namespace tavrin::engine::mcp_http_server

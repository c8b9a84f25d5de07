#include "cli/daemon/http_api.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cli/daemon/startup_repair.hpp"
#include "core/accept_throttle.hpp"
#include "core/async.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/sessions/launch/mcp_helper.hpp"

namespace tavrin::cli::daemon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "tavrin::daemon::http_api";

void append_key(std::string& out, std::string_view key) {
  core::append_json_string(out, key);
  out += ':';
}

bool is_active(core::WorkItemStatus status) {
  using core::WorkItemStatus;
  return status == WorkItemStatus::Ready || status == WorkItemStatus::Running ||
         status == WorkItemStatus::Waiting;
}

struct Shared {
  std::shared_ptr<DaemonHealthState> state;
  engine::work_items::SharedWorkItemCache cache;
};

http::response<http::string_body> answer(const http::request<http::string_body>& request,
                                         const Shared& shared) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  const auto target = request.target();
  const bool known = target == "/health" || target == "/state" || target == "/sessions";
  if (!known) {
    response.result(http::status::not_found);
    response.prepare_payload();
    return response;
  }
  const bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get) {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET,HEAD");
    response.prepare_payload();
    return response;
  }
  std::string body;
  if (target == "/health") {
    std::shared_lock lock(shared.state->mutex);
    std::optional<std::string> mcp;
    if (auto found = engine::sessions::launch::find_mcp_helper()) mcp = found->string();
    body = health_body(shared.state->uptime_secs(), mcp);
  } else if (target == "/state") {
    body = state_body(*shared.state, *shared.cache);
  } else {
    body = sessions_body(*shared.cache);
  }
  response.result(http::status::ok);
  response.set(http::field::content_type, "application/json");
  response.content_length(body.size());
  if (!head) response.body() = std::move(body);
  return response;
}

asio::awaitable<void> serve_connection(tcp::socket socket, Shared shared,
                                       std::chrono::milliseconds idle_timeout) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  try {
    while (true) {
      http::request<http::string_body> request;
      // An idle or trickling client (or one that never reads its reply) must
      // not hold its descriptor for ever.
      stream.expires_after(idle_timeout);
      co_await http::async_read(stream, buffer, request, asio::use_awaitable);
      stream.expires_after(idle_timeout);
      auto response = answer(request, shared);
      const bool keep = response.keep_alive();
      http::serializer<false, http::string_body> writer(response);
      if (request.method() == http::verb::head) writer.split(true);
      if (request.method() == http::verb::head) {
        co_await http::async_write_header(stream, writer, asio::use_awaitable);
      } else {
        co_await http::async_write(stream, writer, asio::use_awaitable);
      }
      if (!keep) break;
    }
  } catch (const std::exception&) {
    // The client went away or sent something unreadable: the connection ends.
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, Shared shared,
                                  HealthServerOptions options) {
  core::AcceptThrottle throttle(options.accept_pause);
  while (true) {
    auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (error) {
      const int number = error.category() == boost::system::system_category() ? error.value() : 0;
      if (!core::AcceptThrottle::is_resource_exhaustion(number)) {
        log::error(kTarget, "HTTP server error: {}", error.message());
        co_return;
      }
      // Out of descriptors: the connection stays queued; wait for some to
      // be closed rather than spinning or giving up for good.
      const auto step = throttle.on_failure(number);
      if (step.report) {
        log::warn(kTarget, "HTTP server accept error: {} (retrying; {} more since the last report)",
                  error.message(), step.suppressed);
      }
      co_await core::sleep_for(step.pause);
      continue;
    }
    asio::co_spawn(acceptor->get_executor(),
                   serve_connection(std::move(socket), shared, options.idle_timeout), asio::detached);
  }
}

asio::awaitable<void> follow_cloud_state(std::shared_ptr<DaemonHealthState> state,
                                         core::BroadcastReceiver<engine::cloud::CloudStateEvent> receiver) {
  while (true) {
    auto received = co_await core::async_recv(receiver);
    if (!received) {
      if (received.error().kind == core::RecvError::Kind::Lagged) {
        log::warn(kTarget, "HTTP health cloud-state subscriber lagged dropped={}", received.error().missed);
        continue;
      }
      log::debug(kTarget, "Cloud state channel closed, HTTP subscriber exiting");
      co_return;
    }
    if (auto* connection = std::get_if<engine::cloud::ConnectionState>(&*received)) {
      std::unique_lock lock(state->mutex);
      state->cloud_connection = connection->state;
    }
  }
}

}  // namespace

std::uint64_t DaemonHealthState::uptime_secs() const {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

std::string health_body(std::uint64_t uptime_secs, const std::optional<std::string>& mcp_binary) {
  std::string out;
  out.reserve(128);
  out += '{';
  append_key(out, "status");
  out += "\"ok\",";
  append_key(out, "version");
  core::append_json_string(out, TAVRIN_VERSION);
  out += ',';
  append_key(out, "uptime_secs");
  out += std::to_string(uptime_secs);
  out += ',';
  append_key(out, "mcp_binary");
  if (mcp_binary) {
    core::append_json_string(out, *mcp_binary);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::string state_body(const DaemonHealthState& state, const engine::work_items::WorkItemCache& cache) {
  std::shared_lock state_lock(state.mutex);
  std::uint64_t count = 0;
  {
    std::shared_lock cache_lock(cache.mutex);
    for (const auto& [id, item] : cache.items()) count += is_active(item.status) ? 1 : 0;
  }
  std::string out;
  out.reserve(128);
  out += '{';
  append_key(out, "cloud_connection");
  core::append_json_string(out, state.cloud_connection);
  out += ',';
  append_key(out, "uptime_secs");
  out += std::to_string(state.uptime_secs());
  out += ',';
  append_key(out, "scheduler_active");
  out += state.scheduler_active ? "true" : "false";
  out += ',';
  append_key(out, "session_count");
  out += std::to_string(count);
  out += '}';
  return out;
}

std::string sessions_body(const engine::work_items::WorkItemCache& cache) {
  struct Summary {
    std::string id, name, project_id, created_at;
    std::string_view status;
  };
  std::vector<Summary> summaries;
  {
    std::shared_lock lock(cache.mutex);
    summaries.reserve(cache.items().size());
    for (const auto& [id, item] : cache.items()) {
      summaries.push_back({item.id.to_string(), item.name, item.project_id.to_string(),
                           core::format_rfc3339(item.created_at), status_display(item.status)});
    }
  }
  std::string out;
  out.reserve(128);
  out += "{\"sessions\":[";
  bool first = true;
  for (const auto& summary : summaries) {
    if (!first) out += ',';
    first = false;
    out += '{';
    append_key(out, "id");
    core::append_json_string(out, summary.id);
    out += ',';
    append_key(out, "name");
    core::append_json_string(out, summary.name);
    out += ',';
    append_key(out, "status");
    core::append_json_string(out, summary.status);
    out += ',';
    append_key(out, "project_id");
    core::append_json_string(out, summary.project_id);
    out += ',';
    append_key(out, "created_at");
    core::append_json_string(out, summary.created_at);
    out += '}';
  }
  out += "]}";
  return out;
}

Result<HealthServer, std::string> start_health_server(
    core::Runtime& runtime, std::uint16_t port, const std::string& bind_host,
    engine::work_items::SharedWorkItemCache cache,
    core::BroadcastReceiver<engine::cloud::CloudStateEvent> receiver, bool scheduler_active,
    HealthServerOptions options) {
  auto state = std::make_shared<DaemonHealthState>();
  {
    std::unique_lock lock(state->mutex);
    state->scheduler_active = scheduler_active;
  }
  core::spawn_detached(runtime, follow_cloud_state(state, std::move(receiver)));

  auto strand = asio::make_strand(runtime.io());
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  boost::system::error_code error;
  tcp::resolver resolver(runtime.io());
  auto endpoints = resolver.resolve(bind_host, std::to_string(port), error);
  if (error) return unexpected(error.message());
  if (endpoints.empty()) return unexpected(std::string("could not resolve to any address"));
  for (const auto& entry : endpoints) {
    error.clear();
    acceptor->close(error);
    acceptor->open(entry.endpoint().protocol(), error);
    if (error) continue;
    acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    acceptor->bind(entry.endpoint(), error);
    if (error) continue;
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (!error) break;
  }
  if (error || !acceptor->is_open()) return unexpected(error.message());
  auto local = acceptor->local_endpoint(error);
  if (error) return unexpected(error.message());

  asio::co_spawn(strand, accept_loop(acceptor, Shared{std::move(state), std::move(cache)}, options),
                 asio::detached);
  HealthServer server;
  server.port = local.port();
  server.cancel = [acceptor, strand] {
    asio::post(strand, [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  };
  return server;
}

}  // namespace tavrin::cli::daemon

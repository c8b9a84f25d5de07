#include "cli/commands/http_client.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Adds a duration to now without running past the clock's range.
Clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  auto now = Clock::now();
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// One request on its own io_context, so a command's requests share nothing
// with any runtime and a cancel only has to reach this one stream.
struct Exchange {
  asio::io_context io;
  beast::tcp_stream stream{io};
  bool cancelled = false;
  std::optional<Result<HttpResponse, HttpFailure>> result;
};

HttpFailure failure_of(const Exchange& x, const boost::system::error_code& ec, std::string_view step,
                       std::size_t body_limit) {
  if (x.cancelled) return {HttpFailure::Kind::Cancelled, "request cancelled"};
  if (ec == beast::error::timeout)
    return {HttpFailure::Kind::TimedOut, fmt::format("{}: operation timed out", step)};
  if (ec == asio::error::connection_refused) {
    return {HttpFailure::Kind::Refused, fmt::format("{}: {}", step, ec.message())};
  }
  if (ec == http::error::body_limit) {
    return {HttpFailure::Kind::Other,
            fmt::format("{}: reply body exceeds the limit of {} bytes", step, body_limit)};
  }
  if (ec == http::error::end_of_stream || ec == asio::error::eof) {
    return {HttpFailure::Kind::Other, fmt::format("{}: connection closed before a complete reply", step)};
  }
  return {HttpFailure::Kind::Other, fmt::format("{}: {}", step, ec.message())};
}

asio::awaitable<void> exchange(Exchange& x, std::uint16_t port, http::request<http::string_body>& request,
                               Clock::time_point deadline, std::chrono::milliseconds connect_timeout,
                               std::size_t body_limit) {
  auto fail = [&](const boost::system::error_code& ec, std::string_view step) {
    x.result = unexpected(failure_of(x, ec, step, body_limit));
  };
  if (x.cancelled) {
    x.result = unexpected(HttpFailure{HttpFailure::Kind::Cancelled, "request cancelled"});
    co_return;
  }
  auto connect_deadline = Clock::now() + connect_timeout;
  x.stream.expires_at(std::min(deadline, connect_deadline));
  auto [connect_ec] =
      co_await x.stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kTuple);
  if (connect_ec || x.cancelled) {
    fail(connect_ec, fmt::format("cannot connect to 127.0.0.1:{}", port));
    co_return;
  }

  x.stream.expires_at(deadline);
  auto [write_ec, written] = co_await http::async_write(x.stream, request, kTuple);
  if (write_ec || x.cancelled) {
    fail(write_ec, "cannot send the request");
    co_return;
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  auto [head_ec, head_bytes] = co_await http::async_read_header(x.stream, buffer, parser, kTuple);
  if (head_ec || x.cancelled) {
    fail(head_ec, "cannot read the reply");
    co_return;
  }

  HttpResponse response;
  response.status = parser.get().result_int();
  for (const auto& field : parser.get()) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  auto [body_ec, body_bytes] = co_await http::async_read(x.stream, buffer, parser, kTuple);
  if (body_ec || x.cancelled) {
    response.body_error = failure_of(x, body_ec, "cannot read the reply body", body_limit);
  } else {
    response.body = std::move(parser.get().body());
  }
  boost::system::error_code ignored;
  x.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  x.result = std::move(response);
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (core::equals_ascii_ci(h.name, name)) return &h.value;
  }
  return nullptr;
}

Result<HttpResponse, HttpFailure> HttpClient::send(std::string_view method, std::string_view target,
                                                   const std::vector<HttpHeader>& headers,
                                                   std::string_view body, std::chrono::nanoseconds timeout,
                                                   CancelToken* cancel) const {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, fmt::format("127.0.0.1:{}", port_));
  for (const auto& h : headers) request.set(h.name, h.value);
  request.keep_alive(false);
  request.body() = std::string(body);
  request.prepare_payload();

  Exchange x;
  CancelRegistration registration(cancel, [&x] {
    asio::post(x.io, [&x] {
      x.cancelled = true;
      x.stream.cancel();
    });
  });
  asio::co_spawn(
      x.io,
      exchange(x, port_, request, deadline_after(timeout), options_.connect_timeout, options_.body_limit),
      asio::detached);
  x.io.run();
  if (!x.result) return unexpected(HttpFailure{HttpFailure::Kind::Cancelled, "request cancelled"});
  return std::move(*x.result);
}

bool loopback_accepts(std::uint16_t port, std::chrono::milliseconds limit) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(limit);
  bool accepted = false;
  stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                       [&](const boost::system::error_code& ec) { accepted = !ec; });
  io.run();
  boost::system::error_code ignored;
  stream.socket().close(ignored);
  return accepted;
}

}  // namespace tavrin::cli::commands

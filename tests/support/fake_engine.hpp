#pragma once

// A small stand-in for the engine's loopback server on 127.0.0.1: `/health`
// with the engine marker, and whatever POST routes a test installs. It records
// every request, can answer late, and publishes `mcp-port` and `mcp-auth`
// under a data root the way the engine does.
//
// Header-only so that the end-to-end tests (tests/) can use it too.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrin::testing {

class FakeEngine {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    nlohmann::json json() const { return body.empty() ? nlohmann::json() : nlohmann::json::parse(body); }
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  struct Reply {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    /// Answer only after this long (cut short when the engine stops).
    std::chrono::milliseconds delay{0};
  };

  using Handler = std::function<Reply(const Request&)>;

  /// `{"data": value}` with status 200.
  static Reply data(const nlohmann::json& value) { return json(200, {{"data", value}}); }
  static Reply json(unsigned status, const nlohmann::json& body) { return Reply{status, body.dump(), {}}; }
  /// An error reply as the engine writes them.
  static Reply error(unsigned status, const std::string& code, const std::string& message) {
    return json(status, {{"code", code}, {"error", message}});
  }

  /// Starts listening on 127.0.0.1 on a free port. `host_id` is what the
  /// health reply reports (none: null).
  explicit FakeEngine(std::optional<std::string> host_id = "host-local") : acceptor_(io_) {
    namespace asio = boost::asio;
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    nlohmann::json health = {{"data", {{"host_id", host_id ? nlohmann::json(*host_id) : nlohmann::json()}}}};
    health_ = Reply{200, health.dump(), {{"x-tavrin-engine", "tavrin-engine-mcp/1"}}};
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~FakeEngine() { stop(); }

  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  std::uint16_t port() const { return port_; }

  /// Replaces the `/health` reply.
  void set_health(Reply reply) {
    std::lock_guard lock(mutex_);
    health_ = std::move(reply);
  }

  /// Answers POST `path` with `handler`.
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }

  /// Answers POST `path` with a fixed reply.
  void on(const std::string& path, Reply reply) {
    on(path, [reply](const Request&) { return reply; });
  }

  /// Every request received so far, in arrival order.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// The requests to one path.
  std::vector<Request> requests_to(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests()) {
      if (r.target == path) out.push_back(r);
    }
    return out;
  }

  /// Writes `mcp-port` (with surrounding white space, as the engine may) and
  /// `mcp-auth` under `root`.
  void publish(const std::filesystem::path& root, const std::string& credential = "operator-secret") const {
    std::filesystem::create_directories(root);
    std::ofstream(root / "mcp-port") << " " << port_ << "\n";
    std::ofstream(root / "mcp-auth") << credential << "\n";
  }

  void stop() {
    if (stopped_.exchange(true)) return;
    {
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    }
    boost::system::error_code ignored;
    {
      // A blocking accept does not notice a close from another thread; a
      // connection of our own wakes it to see the stop.
      boost::asio::io_context io;
      Socket waker(io);
      waker.connect({boost::asio::ip::address_v4::loopback(), port_}, ignored);
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    acceptor_.close(ignored);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      for (auto& socket : open_sockets_) socket->close(ignored);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

 private:
  using Socket = boost::asio::ip::tcp::socket;

  void accept_loop() {
    while (!stopped_) {
      auto socket = std::make_shared<Socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopped_) return;
      std::lock_guard lock(mutex_);
      open_sockets_.push_back(socket);
      workers_.emplace_back([this, socket] { serve(socket); });
    }
  }

  void serve(const std::shared_ptr<Socket>& socket) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    beast::flat_buffer buffer;
    http::request<http::string_body> raw;
    boost::system::error_code ec;
    http::read(*socket, buffer, raw, ec);
    if (ec) return;
    Request request;
    request.method = std::string(raw.method_string());
    request.target = std::string(raw.target());
    for (const auto& field : raw) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = std::string(field.value());
    }
    request.body = raw.body();

    Reply reply;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (request.method == "GET" && request.target == "/health") {
        reply = health_;
      } else if (auto it = handlers_.find(request.target);
                 request.method == "POST" && it != handlers_.end()) {
        handler = it->second;
      } else {
        reply = error(404, "not_found", "no route for " + request.method + " " + request.target);
      }
    }
    if (handler) reply = handler(request);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, reply.delay, [this] { return stopped_.load(); });
      if (stopped_) return;
    }
    http::response<http::string_body> response;
    response.version(11);
    response.result(reply.status);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = reply.body;
    response.keep_alive(false);
    response.prepare_payload();
    http::write(*socket, response, ec);
    socket->shutdown(Socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Reply health_;
  std::map<std::string, Handler> handlers_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<Socket>> open_sockets_;
  std::vector<std::thread> workers_;
};

}  // namespace tavrin::testing

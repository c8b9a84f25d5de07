// The loopback HTTP server over real loopback sockets, one request per
// connection as every client of it works:
//   - GET /health and one authenticated route (POST /hosts/list with the
//     operator token) from client threads in this process, and from `wrk`
//     when it is installed (reported as req_per_s); budget 20,000 requests/s;
//   - 1,000 POST /permission requests held open at once: the memory and the
//     threads they add (budget under 50 MiB, and no thread per request).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/process.hpp"
#include "core/process_run.hpp"
#include "core/runtime.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"

namespace tavrin::engine {
namespace {

namespace fs = std::filesystem;

class NoopSink : public EventSink {
 public:
  Result<void, EmitError> emit(EngineEvent) override { return {}; }
};

// One engine with a running server for the whole program.
struct Engine {
  Engine() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-bench-mcp-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    HostHandles host;
    host.projects_dir = root / "projects";
    host.relay_connection = std::make_shared<cloud::SharedRelayConnection>("desktop");
    host.encryption_manager = std::make_shared<cloud::EncryptionManager>();
    host.sequence_manager = std::make_shared<cloud::SequenceManager>();
    host.runtime = &runtime;
    ctx = AppContext::create(ContextConfig{core::StoragePaths::create(root), {}},
                             std::make_shared<NoopSink>(), std::move(host));
    mcp_http_server::ServerHost server_host;
    server_host.runtime = &runtime;
    server = mcp_http_server::make_server_context(ctx, std::move(server_host));
    mcp_http_server::ServerOptions options;
    options.publish_runtime_files = false;
    http = *mcp_http_server::McpHttpServer::start(server, options);
  }
  ~Engine() {
    http->stop();
    http.reset();
    server.reset();
    ctx.reset();
    runtime.shutdown();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // TAVRIN_BENCH_IO_THREADS sets the io threads (the runtime's default otherwise).
  static core::Runtime::Options runtime_options() {
    core::Runtime::Options options;
    if (const char* threads = std::getenv("TAVRIN_BENCH_IO_THREADS"))
      options.io_threads = std::stoul(threads);
    return options;
  }

  fs::path root;
  core::Runtime runtime{runtime_options()};
  std::shared_ptr<AppContext> ctx;
  std::shared_ptr<mcp_http_server::ServerContext> server;
  std::shared_ptr<mcp_http_server::McpHttpServer> http;
};

Engine& engine() {
  static Engine instance;
  return instance;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on its own connection; true when a 200 came back.
bool round_trip(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[4096];
  std::string reply;
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply.starts_with("HTTP/1.1 200");
}

std::string hosts_list_request() {
  const std::string body = R"({"local_only":true})";
  return fmt::format(
      "POST /hosts/list HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nContent-Type: "
      "application/json\r\nContent-Length: {}\r\n\r\n{}",
      engine().ctx->first_token(), body.size(), body);
}

void run_clients(benchmark::State& state, const std::string& request) {
  const auto port = engine().http->port();
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (!round_trip(port, request)) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_HealthOwnConnection(benchmark::State& state) {
  run_clients(state, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}
BENCHMARK(BM_HealthOwnConnection)->Threads(16)->UseRealTime()->MinTime(2.0);

void BM_AuthenticatedRouteOwnConnection(benchmark::State& state) {
  run_clients(state, hosts_list_request());
}
BENCHMARK(BM_AuthenticatedRouteOwnConnection)->Threads(16)->UseRealTime()->MinTime(2.0);

// Runs wrk against the server and reports its requests per second.
void run_wrk(benchmark::State& state, const std::string& path, const std::string& script) {
  const char* path_env = std::getenv("PATH");
  auto wrk = core::find_program_in_path("wrk", path_env ? path_env : "/usr/bin:/bin");
  if (!wrk) {
    state.SkipWithError("wrk is not installed");
    return;
  }
  std::vector<std::string> args = {"-t8", "-c128", "-d5s", "-H", "Connection: close"};
  fs::path script_file;
  if (!script.empty()) {
    script_file = engine().root / "wrk.lua";
    (void)core::atomic_write(script_file, script);
    args.insert(args.end(), {"-s", script_file.string()});
  }
  args.push_back(fmt::format("http://127.0.0.1:{}{}", engine().http->port(), path));
  double rate = 0;
  std::string summary;
  for (auto _ : state) {
    auto run = core::run_with_limit(core::SpawnOptions(*wrk, args), {std::chrono::seconds(60)});
    if (!run) {
      state.SkipWithError(run.error().message.c_str());
      return;
    }
    std::smatch match;
    if (std::regex_search(run->out, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
      rate = std::stod(match[1]);
    summary = run->out;
  }
  state.counters["req_per_s"] = rate;
  std::smatch errors;
  if (std::regex_search(summary, errors, std::regex(R"(Non-2xx or 3xx responses: ([0-9]+))"))) {
    state.counters["non_2xx"] = std::stod(errors[1]);
  }
}

void BM_WrkHealth(benchmark::State& state) {
  run_wrk(state, "/health", "");
}
BENCHMARK(BM_WrkHealth)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WrkAuthenticatedRoute(benchmark::State& state) {
  const std::string script = fmt::format(
      "wrk.method = \"POST\"\nwrk.body = '{{\"local_only\":true}}'\nwrk.headers[\"Content-Type\"] = "
      "\"application/json\"\nwrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
      engine().ctx->first_token());
  run_wrk(state, "/hosts/list", script);
}
BENCHMARK(BM_WrkAuthenticatedRoute)->Iterations(1)->Unit(benchmark::kSecond);

// A field of /proc/self/status ("VmRSS" in KiB, "Threads").
long proc_status(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

void BM_HeldPermissions(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  auto& e = engine();
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.name = "bench";
  item.status = core::WorkItemStatus::Running;
  item.project_id = core::Uuid::new_v4();
  item.created_at = core::now();
  item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}};
  e.ctx->persist_work_item(item);
  const std::string token = e.server->capabilities->issue(item.id, std::nullopt);

  for (auto _ : state) {
    // Warm the pools first so that only the held requests count.
    (void)round_trip(e.http->port(), "GET /health HTTP/1.1\r\n\r\n");
    const long rss_before = proc_status("VmRSS");
    const long threads_before = proc_status("Threads");
    std::vector<int> clients;
    clients.reserve(static_cast<std::size_t>(held));
    for (int i = 0; i < held; ++i) {
      const std::string body =
          fmt::format(R"({{"request_id":"r{}","session_id":"{}","tool_name":"Bash","description":"ls"}})", i,
                      item.id.to_string());
      const std::string request =
          fmt::format("POST /permission HTTP/1.1\r\nAuthorization: Bearer {}\r\nContent-Length: {}\r\n\r\n{}",
                      token, body.size(), body);
      const int fd = connect_to(e.http->port());
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      clients.push_back(fd);
    }
    while (e.server->permissions->pending_snapshot(item.id).size() < static_cast<std::size_t>(held)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.counters["extra_MiB"] = static_cast<double>(proc_status("VmRSS") - rss_before) / 1024.0;
    state.counters["extra_threads"] = static_cast<double>(proc_status("Threads") - threads_before);
    state.counters["held"] = static_cast<double>(e.server->permissions->pending_snapshot(item.id).size());

    state.PauseTiming();
    for (const auto& prompt : e.server->permissions->pending_snapshot(item.id)) {
      (void)e.server->permissions->resolve(item.id, prompt.id, engine::prompts::PermissionAction::Approve);
    }
    std::size_t answered = 0;
    for (int fd : clients) {
      char buffer[512];
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) > 0 && ::recv(fd, buffer, sizeof(buffer), 0) > 0) ++answered;
      ::close(fd);
    }
    state.counters["answered"] = static_cast<double>(answered);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HeldPermissions)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::engine

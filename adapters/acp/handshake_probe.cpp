#include "adapters/acp/handshake_probe.hpp"

#include <poll.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/process.hpp"

namespace tavrin::adapters::acp {

namespace {

std::string initialize_request() {
  nlohmann::json request = {
      {"jsonrpc", "2.0"},
      {"id", 0},
      {"method", "initialize"},
      {"params",
       {{"protocolVersion", 1},
        {"clientCapabilities",
         {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
        {"clientInfo", {{"name", "tavrin"}, {"title", "Tavrin"}, {"version", TAVRIN_VERSION}}}}}};
  return core::dump_json(request) + "\n";
}

bool is_reply_to_initialize(const nlohmann::json& message) {
  if (!message.is_object() || message.contains("method")) return false;
  auto id = message.find("id");
  return id != message.end() && id->is_number_integer() && id->get<std::int64_t>() == 0;
}

}  // namespace

Result<core::JsonValue, std::string> run_acp_handshake_probe(
    std::chrono::milliseconds limit, const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  core::SpawnOptions options(program, args);
  options.stdin_mode = core::Stdio::Pipe;
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Null;
  for (const auto& [name, value] : env) options.env_set(name, value);
  auto child = core::spawn(options);
  if (!child) return unexpected("Failed to spawn ACP agent: " + child.error().message);

  core::OwnedFd input = child->take_stdin();
  core::OwnedFd output = child->take_stdout();
  if (auto written = input.write_all(initialize_request()); !written) {
    return unexpected("failed to write initialize request: " + written.error().message);
  }

  std::string pending;
  char buffer[8192];
  for (;;) {
    // Complete lines first: the agent may print notifications or noise before its reply.
    for (std::size_t newline = pending.find('\n'); newline != std::string::npos;
         newline = pending.find('\n')) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      auto message = core::parse_json_value(line);
      if (!message || !is_reply_to_initialize(*message)) continue;
      if (auto error = message->find("error"); error != message->end() && !error->is_null()) {
        const std::string text =
            error->is_object() && error->contains("message") && (*error)["message"].is_string()
                ? (*error)["message"].get<std::string>()
                : core::dump_json(*error);
        const std::string code = error->is_object() && error->contains("code")
                                     ? core::dump_json((*error)["code"])
                                     : std::string("unknown");
        return unexpected("agent returned JSON-RPC error: " + text + " (" + code + ")");
      }
      auto result = message->find("result");
      if (result == message->end() || !result->is_object()) {
        return unexpected(std::string("failed to parse initialize result: expected an object"));
      }
      return core::JsonValue(*result);
    }

    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return unexpected("initialize handshake timed out after " + std::to_string(limit.count()) + " ms");
    }
    pollfd fd{output.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return unexpected("read initialize response failed: " + core::os_error_text(errno));
    }
    if (ready == 0) continue;
    auto n = output.read_some(buffer);
    if (!n) return unexpected("read initialize response failed: " + n.error().message);
    if (*n == 0) return unexpected(std::string("EOF while waiting for JSON-RPC response"));
    pending.append(buffer, *n);
  }
}

}  // namespace tavrin::adapters::acp

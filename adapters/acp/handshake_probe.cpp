#include "adapters/acp/handshake_probe.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/jsonrpc_transport.hpp"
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
  return core::dump_json(request);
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

  core::JsonRpcTransport transport(core::JsonRpcFraming::NewlineDelimited, child->take_stdout(),
                                   child->take_stdin());
  if (auto written = transport.send_text(initialize_request()); !written) {
    return unexpected("failed to write initialize request: " + written.error().message);
  }

  for (;;) {
    // Lines come whole; the agent may print notifications or noise before its reply.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = transport.receive_text(std::max(left, std::chrono::milliseconds(0)));
    if (!line) {
      if (line.error().kind == core::JsonRpcTransportError::Kind::TimedOut) {
        return unexpected("initialize handshake timed out after " + std::to_string(limit.count()) + " ms");
      }
      return unexpected("read initialize response failed: " + line.error().message);
    }
    if (!*line) return unexpected(std::string("EOF while waiting for JSON-RPC response"));
    auto message = core::parse_json_value(**line);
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
}

}  // namespace tavrin::adapters::acp

#include "engine/testing/test_adapters.hpp"

#include <unistd.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/process.hpp"
#include "core/uuid.hpp"
#include "tests/support/fixture_programs.hpp"

namespace tavrin::engine::testing {

namespace {

using adapters::AdapterError;
using adapters::ManagedProcess;

Result<std::shared_ptr<ManagedProcess>, AdapterError> start(const adapters::SpawnConfig& config,
                                                            std::vector<std::string> args) {
  core::SpawnOptions options(config.cli_path, std::move(args));
  if (!config.working_directory.empty() && std::filesystem::is_directory(config.working_directory))
    options.working_directory = config.working_directory;
  options.stdin_mode = core::Stdio::Pipe;
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Null;
  for (const auto& [name, value] : config.env) options.env_set(name, value);
  auto child = core::spawn(options);
  if (!child) return unexpected(AdapterError::spawn_failed(child.error().display()));
  return std::make_shared<ManagedProcess>(std::move(*child));
}

// The fakes' lines carry no session rows: each becomes a text delta holding
// the line's kind, which the reader ignores and the tests can observe.
Result<std::vector<adapters::AdapterEvent>, AdapterError> events_of(std::string_view line,
                                                                    std::string_view kind_key) {
  std::vector<adapters::AdapterEvent> events;
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) return events;
  std::string kind = value.contains(kind_key) ? value[std::string(kind_key)].get<std::string>() : "response";
  events.push_back(adapters::AdapterEvent::TextDelta{std::move(kind)});
  return events;
}

// The adapter parts neither fake needs beyond a plain answer.
class TestAdapterBase : public adapters::AgentAdapter {
 public:
  Result<adapters::AgentDetection, AdapterError> detect() override {
    return unexpected(AdapterError::unsupported("detect"));
  }
  std::optional<std::string> current_model() const override { return std::nullopt; }
  Result<void, AdapterError> interrupt_turn(ManagedProcess&) override { return {}; }
  std::optional<adapters::StreamingSnapshot> streaming_snapshot() const override { return std::nullopt; }
  void clear_streaming() override {}
  std::vector<adapters::AdapterEvent> take_streaming_rows() override { return {}; }
};

class FakeAcpAdapter final : public TestAdapterBase {
 public:
  explicit FakeAcpAdapter(std::string cli_path) : cli_path_(std::move(cli_path)) {}
  std::string id() const override { return std::string(kTestAcpHarness); }
  std::string display_name() const override { return "Test ACP"; }

  Result<std::shared_ptr<ManagedProcess>, AdapterError> spawn(const adapters::SpawnConfig& config) override {
    std::lock_guard lock(mutex_);
    mcp_ = config.mcp;
    servers_ = config.mcp_servers.get();
    return start(config, {});
  }

  Result<adapters::ConversationStart, AdapterError> begin_conversation(
      ManagedProcess& process, const adapters::ConversationSettings& settings) override {
    auto init = request(process, 0, "initialize",
                        {{"protocolVersion", 1}, {"clientCapabilities", nlohmann::json::object()}});
    if (!init) return unexpected(init.error());
    nlohmann::json servers = nlohmann::json::array();
    {
      std::lock_guard lock(mutex_);
      if (mcp_) {
        nlohmann::json env = nlohmann::json::array();
        if (mcp_->restart_secret_env)
          env.push_back(
              {{"name", mcp_->restart_secret_env->first}, {"value", mcp_->restart_secret_env->second}});
        servers.push_back(
            {{"name", "tavrin"}, {"command", mcp_->helper_command}, {"args", mcp_->args}, {"env", env}});
      }
    }
    auto created =
        request(process, 1, "session/new", {{"cwd", settings.working_directory}, {"mcpServers", servers}});
    if (!created) return unexpected(created.error());
    adapters::ConversationStart start;
    start.conversation_id = (*created)["sessionId"].get<std::string>();
    if (created->contains("modes")) {
      adapters::AgentModes modes;
      modes.current_id = (*created)["modes"]["currentModeId"];
      std::lock_guard lock(mutex_);
      modes_.clear();
      for (const auto& mode : (*created)["modes"]["availableModes"]) {
        modes.available.push_back({mode["id"], mode["name"], std::nullopt});
        modes_.push_back(mode["id"]);
      }
      start.modes = std::move(modes);
    }
    session_id_ = *start.conversation_id;
    return start;
  }

  Result<void, AdapterError> send_turn(ManagedProcess& process, const adapters::UserTurn& turn) override {
    if (test_adapter_options().fail_send)
      return unexpected(AdapterError::protocol("the agent refused the turn"));
    nlohmann::json message = {
        {"jsonrpc", "2.0"},
        {"id", 2},
        {"method", "session/prompt"},
        {"params", {{"sessionId", session_id_}, {"prompt", {{{"type", "text"}, {"text", turn.message}}}}}}};
    if (auto written = process.write_line(message.dump()); !written)
      return unexpected(AdapterError::protocol(written.error().display()));
    return {};
  }

  Result<void, AdapterError> set_permission_mode(ManagedProcess& process, const std::string& mode) override {
    nlohmann::json message = {{"jsonrpc", "2.0"},
                              {"id", 3},
                              {"method", "session/set_mode"},
                              {"params", {{"sessionId", session_id_}, {"modeId", mode}}}};
    if (auto written = process.write_line(message.dump()); !written)
      return unexpected(AdapterError::protocol(written.error().display()));
    return {};
  }

  std::vector<std::string> permission_modes() const override {
    std::lock_guard lock(mutex_);
    return modes_;
  }
  bool is_bypass_mode(std::string_view) const override { return false; }
  Result<std::vector<adapters::AdapterEvent>, AdapterError> parse_line(std::string_view line) override {
    return events_of(line, "method");
  }

 private:
  // Sends a request and reads up to its answer, skipping notifications.
  Result<nlohmann::json, AdapterError> request(ManagedProcess& process, int id, const std::string& method,
                                               const nlohmann::json& params) {
    nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    if (auto written = process.write_line(message.dump()); !written)
      return unexpected(
          AdapterError::protocol("failed to write " + method + ": " + written.error().display()));
    while (true) {
      auto line = process.read_line(std::chrono::seconds(10));
      if (!line)
        return unexpected(
            AdapterError::protocol("read " + method + " response failed: " + line.error().display()));
      if (!*line) return unexpected(AdapterError::protocol("the agent exited before answering " + method));
      auto reply = nlohmann::json::parse(**line, nullptr, false);
      if (reply.is_discarded() || !reply.contains("id") || reply["id"] != id) continue;
      if (reply.contains("error"))
        return unexpected(AdapterError::protocol("agent returned JSON-RPC error: " +
                                                 reply["error"]["message"].get<std::string>()));
      return reply["result"];
    }
  }

  std::string cli_path_;
  mutable std::mutex mutex_;
  std::optional<adapters::McpSpawnConfig> mcp_;
  nlohmann::json servers_;
  std::vector<std::string> modes_;
  std::string session_id_;
};

class FakeStreamJsonAdapter final : public TestAdapterBase {
 public:
  explicit FakeStreamJsonAdapter(std::string cli_path) : cli_path_(std::move(cli_path)) {}
  std::string id() const override { return std::string(kTestStreamJsonHarness); }
  std::string display_name() const override { return "Test stream-json"; }

  Result<std::shared_ptr<ManagedProcess>, AdapterError> spawn(const adapters::SpawnConfig& config) override {
    conversation_ = config.resume.conversation_id.value_or(core::Uuid::new_v4().to_string());
    std::vector<std::string> args = {"--input-format", "stream-json",  "--output-format",
                                     "stream-json",    "--session-id", conversation_};
    if (config.mcp && config.mcp->config_file) {
      args.push_back("--mcp-config");
      args.push_back(config.mcp->config_file->string());
    }
    if (config.permission_mode) {
      args.push_back("--permission-mode");
      args.push_back(*config.permission_mode);
    }
    return start(config, std::move(args));
  }

  Result<adapters::ConversationStart, AdapterError> begin_conversation(
      ManagedProcess&, const adapters::ConversationSettings&) override {
    adapters::ConversationStart start;
    start.conversation_id = conversation_;
    return start;
  }

  Result<void, AdapterError> send_turn(ManagedProcess& process, const adapters::UserTurn& turn) override {
    if (test_adapter_options().fail_send)
      return unexpected(AdapterError::protocol("the agent refused the turn"));
    nlohmann::json message = {
        {"type", "user"},
        {"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", turn.message}}}}}}};
    if (auto written = process.write_line(message.dump()); !written)
      return unexpected(AdapterError::protocol(written.error().display()));
    return {};
  }

  std::vector<std::string> permission_modes() const override {
    return {"default", "plan", "bypassPermissions"};
  }
  bool is_bypass_mode(std::string_view mode) const override { return mode == "bypassPermissions"; }
  Result<std::vector<adapters::AdapterEvent>, AdapterError> parse_line(std::string_view line) override {
    return events_of(line, "type");
  }

 private:
  std::string cli_path_;
  std::string conversation_;
};

std::shared_ptr<adapters::AgentAdapter> make_acp(const std::string& cli_path) {
  return std::make_shared<FakeAcpAdapter>(cli_path);
}
std::shared_ptr<adapters::AgentAdapter> make_stream_json(const std::string& cli_path) {
  return std::make_shared<FakeStreamJsonAdapter>(cli_path);
}

void register_harness(adapters::HarnessRegistry& registry, std::string_view id, std::string cli_binary,
                      adapters::McpSetup mcp_setup, adapters::AdapterConstructor construct) {
  adapters::HarnessDescriptor d;
  d.id = std::string(id);
  d.provider = "test";
  d.display_name = "Test " + std::string(id);
  d.default_color = "#000000";
  d.cli_binary = std::move(cli_binary);
  d.caps.mcp_setup = mcp_setup;
  d.caps.turn_delivery = adapters::TurnDelivery::Stdin;
  d.caps.mode_change_strategy = adapters::ChangeStrategy::AdapterRpc;
  d.factory = adapters::AdapterFactory{id, construct};
  d.detection = adapters::DetectionMethod::CliVersionProbe;
  d.latest_version_source = adapters::NoVersionSource{};
  d.is_dynamic = true;
  (void)registry.register_dynamic(std::make_shared<const adapters::HarnessDescriptor>(std::move(d)));
}

}  // namespace

TestAdapterOptions& test_adapter_options() {
  static TestAdapterOptions options;
  return options;
}

TestHarnesses::TestHarnesses(adapters::HarnessRegistry& registry) : registry_(registry) {
  register_harness(registry, kTestAcpHarness, tavrin::testing::fixture_program("fake-acp-agent").string(),
                   adapters::McpSetup::Protocol, make_acp);
  register_harness(registry, kTestStreamJsonHarness,
                   tavrin::testing::fixture_program("fake-stream-json-agent").string(),
                   adapters::McpSetup::ConfigFileFlag, make_stream_json);
  register_harness(registry, "test-missing", "/nonexistent/tavrin-test-agent", adapters::McpSetup::None,
                   make_acp);
}

TestHarnesses::~TestHarnesses() {
  for (std::string_view id : {kTestAcpHarness, kTestStreamJsonHarness, std::string_view("test-missing")})
    (void)registry_.unregister_dynamic(id);
  test_adapter_options() = {};
}

}  // namespace tavrin::engine::testing

// One turn each with the real `claude` and `codex` programs, driven by their
// adapters exactly as a session drives them, against a fake model API on a
// loopback port. Opt-in (`make test-agents`): each test skips when its
// program is not on PATH.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/codex/codex_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "core/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters {
namespace {

using nlohmann::json;

std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  auto found = core::find_program_in_path(name, path);
  if (!found) return std::nullopt;
  return *found;
}

std::string sse(const json& data, std::string_view event = {}) {
  std::string out;
  if (!event.empty()) out += "event: " + std::string(event) + "\n";
  return out + "data: " + data.dump() + "\n\n";
}

// A model API that answers every request with the text "hi": the Anthropic
// Messages API (streamed or not) and the OpenAI Responses API (streamed).
class FakeModelApi {
 public:
  FakeModelApi() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeModelApi() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::thread([client] { answer(client); }).detach();
    }
  }

  static void answer(int client) {
    std::string request;
    char buffer[65536];
    std::size_t body_start = std::string::npos;
    std::size_t length = 0;
    while (true) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (body_start == std::string::npos && (body_start = request.find("\r\n\r\n")) != std::string::npos) {
        body_start += 4;
        const auto header = request.find("ontent-Length:");
        if (header != std::string::npos) length = std::stoul(request.substr(header + 14));
      }
      if (body_start != std::string::npos && request.size() >= body_start + length) break;
    }
    const json body =
        body_start == std::string::npos ? json() : json::parse(request.substr(body_start), nullptr, false);
    const bool streamed = body.is_object() && body.value("stream", false);
    std::string reply;
    if (request.find("/responses") != std::string::npos) {
      reply = sse({{"type", "response.created"}, {"response", {{"id", "resp_1"}}}}) +
              sse({{"type", "response.output_item.done"},
                   {"item",
                    {{"type", "message"},
                     {"role", "assistant"},
                     {"id", "msg_1"},
                     {"content", json::array({{{"type", "output_text"}, {"text", "hi"}}})}}}}) +
              sse({{"type", "response.completed"},
                   {"response",
                    {{"id", "resp_1"},
                     {"usage", {{"input_tokens", 1}, {"output_tokens", 1}, {"total_tokens", 2}}}}}});
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + reply;
    } else if (streamed) {
      const json message = {{"id", "msg_1"},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"model", "claude-fake"},
                            {"content", json::array()},
                            {"stop_reason", nullptr},
                            {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
      reply = sse({{"type", "message_start"}, {"message", message}}, "message_start") +
              sse({{"type", "content_block_start"},
                   {"index", 0},
                   {"content_block", {{"type", "text"}, {"text", ""}}}},
                  "content_block_start") +
              sse({{"type", "content_block_delta"},
                   {"index", 0},
                   {"delta", {{"type", "text_delta"}, {"text", "hi"}}}},
                  "content_block_delta") +
              sse({{"type", "content_block_stop"}, {"index", 0}}, "content_block_stop") +
              sse({{"type", "message_delta"},
                   {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                   {"usage", {{"output_tokens", 1}}}},
                  "message_delta") +
              sse({{"type", "message_stop"}}, "message_stop");
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + reply;
    } else {
      const std::string text = json{{"id", "msg_2"},
                                    {"type", "message"},
                                    {"role", "assistant"},
                                    {"model", "claude-fake"},
                                    {"content", json::array({{{"type", "text"}, {"text", "hi"}}})},
                                    {"stop_reason", "end_turn"},
                                    {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}
                                   .dump();
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
              std::to_string(text.size()) + "\r\n\r\n" + text;
    }
    (void)!::write(client, reply.data(), reply.size());
    ::close(client);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// Parses lines until the turn ends; true when it ended within the limit.
bool run_turn(AgentAdapter& adapter, ManagedProcess& process, bool& answered) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = process.read_line(std::chrono::seconds(120));
    if (!line || !*line) return false;
    auto events = adapter.parse_line(**line);
    if (!events) continue;
    for (const auto& event : *events) {
      if (event.is<AdapterEvent::TextDelta>() || event.is<AdapterEvent::Message>()) answered = true;
      if (event.is<AdapterEvent::TurnComplete>()) return true;
    }
  }
  return false;
}

TEST(RealClaude, OneTurnAgainstAFakeModelApi) {
  auto program = on_path("claude");
  if (!program) GTEST_SKIP() << "claude is not installed";
  testing::TempDir dir;
  FakeModelApi api;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  claude::ClaudeAdapter adapter(*program);
  SpawnConfig config;
  config.working_directory = dir.path().string();
  config.permission_mode = "default";
  config.env = {{"ANTHROPIC_BASE_URL", api.url()},
                {"ANTHROPIC_API_KEY", "test-key"},
                {"CLAUDE_CONFIG_DIR", (dir / "config").string()},
                // As root the program refuses its skip-permissions flag otherwise.
                {"IS_SANDBOX", "1"}};
  auto process = adapter.spawn(config);
  ASSERT_TRUE(process) << process.error().display();
  ASSERT_TRUE(adapter.begin_conversation(**process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "Say hi";
  ASSERT_TRUE(adapter.send_turn(**process, turn));
  bool answered = false;
  EXPECT_TRUE(run_turn(adapter, **process, answered));
  EXPECT_TRUE(answered);
}

TEST(RealCodex, OneTurnAgainstAFakeModelApi) {
  auto program = on_path("codex");
  if (!program) GTEST_SKIP() << "codex is not installed";
  FakeModelApi api;
  // Codex refuses a home under /tmp when run as root: keep it in the build folder.
  const char* build = std::getenv("TAVRIN_BUILD_DIR");
  const std::filesystem::path home = std::filesystem::path(build ? build : ".") / "codex-agent-home";
  std::filesystem::remove_all(home);
  testing::write_file(home / "config.toml",
                      "model = \"fake-model\"\nmodel_provider = \"fake\"\n\n"
                      "[model_providers.fake]\nname = \"fake\"\nbase_url = \"" +
                          api.url() +
                          "/v1\"\nwire_api = \"responses\"\n"
                          "env_key = \"FAKE_OPENAI_KEY\"\n");
  testing::TempDir dir;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  codex::CodexAdapter adapter(*program);
  SpawnConfig config;
  config.working_directory = dir.path().string();
  config.permission_mode = "default";
  config.env = {{"CODEX_HOME", home.string()}, {"FAKE_OPENAI_KEY", "test-key"}};
  auto process = adapter.spawn(config);
  ASSERT_TRUE(process) << process.error().display();
  ConversationSettings settings;
  settings.working_directory = dir.path().string();
  auto started = adapter.begin_conversation(**process, settings);
  ASSERT_TRUE(started) << started.error().display();
  UserTurn turn;
  turn.message = "Say hi";
  ASSERT_TRUE(adapter.send_turn(**process, turn));
  bool answered = false;
  EXPECT_TRUE(run_turn(adapter, **process, answered));
  EXPECT_TRUE(answered);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tavrin::adapters

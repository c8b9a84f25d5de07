// The Codex adapter against the fake `codex`: its launch environment, the
// thread handshake, turns, steering, interrupts, replies to its requests,
// the model list and the live rate-limit probe.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"
#include "adapters/codex/model_list.hpp"
#include "adapters/codex/rate_limits_probe.hpp"
#include "adapters/managed_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixture_programs.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::codex {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

class CodexSession : public ::testing::Test {
 protected:
  std::shared_ptr<ManagedProcess> start(SpawnConfig config = {}) {
    config.cli_path = fake_.string();
    config.working_directory = dir_.path().string();
    auto process = adapter_.spawn(config);
    EXPECT_TRUE(process) << (process ? "" : process.error().display());
    return process ? *process : nullptr;
  }

  // The lines the fake logged: its arguments, its environment, its input.
  std::vector<json> logged() {
    std::vector<json> lines;
    std::istringstream text(testing::read_file(log_));
    std::string line;
    while (std::getline(text, line)) lines.push_back(json::parse(line));
    return lines;
  }

  // Reads and parses lines until the condition holds for one event.
  template <class Pred>
  std::vector<AdapterEvent> read_until(ManagedProcess& process, Pred done) {
    std::vector<AdapterEvent> all;
    while (true) {
      auto line = process.read_line(std::chrono::seconds(10));
      EXPECT_TRUE(line && *line);
      if (!line || !*line) return all;
      auto events = adapter_.parse_line(**line);
      EXPECT_TRUE(events) << (events ? "" : events.error().display());
      if (!events) return all;
      bool stop = false;
      for (auto& event : *events) {
        stop = stop || done(event);
        all.push_back(std::move(event));
      }
      if (stop) return all;
    }
  }

  static bool turn_complete(const AdapterEvent& event) { return event.is<AdapterEvent::TurnComplete>(); }

  TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  std::filesystem::path log_ = dir_ / "codex.log";
  ScopedEnv log_env_{"FAKE_CODEX_LOG", log_.string()};
  std::filesystem::path fake_ = testing::fixture_program("fake-codex");
  CodexAdapter adapter_;
};

TEST_F(CodexSession, SecretsReachTheServersThroughTheEnvironmentOnly) {
  ScopedEnv names("FAKE_CODEX_ENV", "API_KEY,TAVRIN_MCP_HEADER_1_0,TAVRIN_MCP_RESTART_SECRET");
  SpawnConfig config;
  config.mcp = McpSpawnConfig{};
  config.mcp->helper_command = "/opt/tavrin-mcp";
  config.mcp->restart_secret_env =
      std::pair<std::string, std::string>{"TAVRIN_MCP_RESTART_SECRET", "restart-1"};
  config.mcp_servers = core::JsonValue(json::array(
      {{{"name", "files"},
        {"transport", {{"type", "stdio"}, {"command", "npx"}, {"env", {{"API_KEY", "key-1"}}}}}},
       {{"name", "web"},
        {"transport", {{"type", "http"}, {"url", "https://x"}, {"headers", {{"X-Token", "tok-1"}}}}}}}));
  auto process = start(config);
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  auto lines = logged();
  ASSERT_GE(lines.size(), 2u);
  for (const auto& arg : lines[0]) {
    for (std::string secret : {"key-1", "tok-1", "restart-1"})
      EXPECT_EQ(arg.get<std::string>().find(secret), std::string::npos) << arg;
  }
  EXPECT_EQ(lines[1], json({{"API_KEY", "key-1"},
                            {"TAVRIN_MCP_HEADER_1_0", "tok-1"},
                            {"TAVRIN_MCP_RESTART_SECRET", "restart-1"}}));
}

TEST_F(CodexSession, TheLaunchGivesTheGitEnvironmentAndItsOwnVariablesWin) {
  ScopedEnv names("FAKE_CODEX_ENV", "GIT_TERMINAL_PROMPT,GIT_SSH_COMMAND,GIT_EDITOR");
  std::vector<std::string> asked;
  SpawnConfig config;
  config.git_env = [&asked](const std::string& dir) {
    asked.push_back(dir);
    return std::vector<std::pair<std::string, std::string>>{{"GIT_TERMINAL_PROMPT", "0"},
                                                            {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"}};
  };
  config.env = {{"GIT_SSH_COMMAND", "ssh -i key"}};
  auto process = start(config);
  ASSERT_TRUE(process);
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  EXPECT_EQ(asked, std::vector<std::string>{dir_.path().string()});
  auto lines = logged();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            json({{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_SSH_COMMAND", "ssh -i key"}, {"GIT_EDITOR", nullptr}}));
}

TEST_F(CodexSession, NewThreadHandshake) {
  auto process = start();
  ConversationSettings settings;
  settings.working_directory = dir_.path().string();
  auto started = adapter_.begin_conversation(*process, settings);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->conversation_id, "thread-new");
  EXPECT_EQ(adapter_.current_model(), "gpt-fake");
  auto lines = logged();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2]["method"], "initialize");
  EXPECT_EQ(lines[2]["id"], 0);
  EXPECT_EQ(lines[2]["params"]["clientInfo"]["name"], "tavrin");
  EXPECT_EQ(lines[3], json({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}}));
  EXPECT_EQ(lines[4]["method"], "thread/start");
  EXPECT_EQ(lines[4]["params"], json({{"cwd", dir_.path().string()}}));
}

TEST_F(CodexSession, ResumeKnownThread) {
  ScopedEnv known("FAKE_CODEX_KNOWN", "thread-old");
  auto process = start();
  ConversationSettings settings;
  settings.resuming = true;
  settings.resume.conversation_id = "thread-old";
  auto started = adapter_.begin_conversation(*process, settings);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->conversation_id, "thread-old");
  ASSERT_EQ(started->events.size(), 1u);
  EXPECT_EQ(started->events[0].get_if<AdapterEvent::SessionInfoUpdated>()->title, "Resumed work");
}

TEST_F(CodexSession, RejectedResumeFallsBackToAFreshThreadOnlyForItsCodes) {
  {
    ScopedEnv code("FAKE_CODEX_RESUME_CODE", "-32601");
    auto process = start();
    ConversationSettings settings;
    settings.resuming = true;
    settings.resume.conversation_id = "thread-gone";
    auto started = adapter_.begin_conversation(*process, settings);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->conversation_id, "thread-new");
  }
  ScopedEnv code("FAKE_CODEX_RESUME_CODE", "-32602");
  auto process = start();
  ConversationSettings settings;
  settings.resuming = true;
  settings.resume.conversation_id = "thread-gone";
  auto started = adapter_.begin_conversation(*process, settings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(),
            "Protocol error: thread/resume failed: no rollout found (code -32602)");
}

TEST_F(CodexSession, TurnRunsToCompletion) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "hello";
  turn.client_message_id = "client-1";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  auto events = read_until(*process, turn_complete);
  bool answered = false;
  for (const auto& event : events) {
    if (const auto* message = event.get_if<AdapterEvent::Message>())
      answered = answered || std::get<core::TextContent>(message->row.content).text == "echo: hello";
  }
  EXPECT_TRUE(answered);
  const auto request = logged().back();
  EXPECT_EQ(request["method"], "turn/start");
  EXPECT_EQ(request["params"], json({{"clientUserMessageId", "client-1"},
                                     {"input", json::array({{{"text", "hello"}, {"type", "text"}}})},
                                     {"threadId", "thread-new"}}));
}

TEST_F(CodexSession, SteerIsAcknowledgedAndInterruptEndsTheTurn) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "wait for me";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  (void)read_until(*process, [](const AdapterEvent& event) { return event.is<AdapterEvent::TurnStarted>(); });

  // The acknowledgement comes through the output, which the reader parses.
  std::vector<AdapterEvent> after;
  std::thread reader([&] { after = read_until(*process, turn_complete); });
  SteerMessage steer;
  steer.message = "also this";
  EXPECT_TRUE(adapter_.write_steer_turn(*process, steer));
  ASSERT_TRUE(adapter_.interrupt_turn(*process));
  reader.join();
  EXPECT_FALSE(after.empty());
  auto lines = logged();
  EXPECT_EQ(lines[lines.size() - 2]["method"], "turn/steer");
  EXPECT_EQ(lines[lines.size() - 2]["params"]["expectedTurnId"], "turn-1");
  EXPECT_EQ(lines.back()["params"], json({{"threadId", "thread-new"}, {"turnId", "turn-1"}}));
}

TEST_F(CodexSession, RefusedSteerCarriesCodexsMessage) {
  ScopedEnv refused("FAKE_CODEX_STEER_ERROR", "turn already finished");
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "wait";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  (void)read_until(*process, [](const AdapterEvent& event) { return event.is<AdapterEvent::TurnStarted>(); });
  auto waiter = adapter_.start_steer(*process, SteerMessage{"more", {}, {}, {}, {}});
  ASSERT_TRUE(waiter);
  auto line = process->read_line(std::chrono::seconds(10));
  ASSERT_TRUE(line && *line);
  ASSERT_TRUE(adapter_.parse_line(**line));
  auto ack = waiter->wait(std::chrono::seconds(2));
  ASSERT_FALSE(ack);
  EXPECT_EQ(ack.error().display(), "Protocol error: turn already finished");
}

TEST_F(CodexSession, ApprovalsAreAnsweredByTheirId) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "approve this";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  auto events = read_until(
      *process, [](const AdapterEvent& event) { return event.is<AdapterEvent::PermissionRequest>(); });
  const auto* request = events.back().get_if<AdapterEvent::PermissionRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_id, "77");
  ASSERT_TRUE(adapter_.answer_permission(*process, request->request_id, PermissionDecision{true, false, {}}));
  EXPECT_EQ(adapter_.answer_permission(*process, "not-json", PermissionDecision{}).error().display(),
            "Protocol error: Invalid request_id for JSON-RPC: not-json");
  ASSERT_TRUE(adapter_.answer_question(*process, "\"q-1\"", {{"color", {"blue"}}}));
  process->close_stdin();
  (void)process->child().wait_for(std::chrono::seconds(5));
  auto lines = logged();
  EXPECT_EQ(lines[lines.size() - 2],
            json({{"id", 77}, {"jsonrpc", "2.0"}, {"result", {{"decision", "accept"}}}}));
  EXPECT_EQ(lines.back(),
            json({{"id", "q-1"},
                  {"jsonrpc", "2.0"},
                  {"result", {{"answers", {{"color", {{"answers", json::array({"blue"})}}}}}}}}));
}

TEST_F(CodexSession, SendTurnNeedsAThread) {
  auto process = start();
  UserTurn turn;
  turn.message = "x";
  EXPECT_EQ(adapter_.send_turn(*process, turn).error().display(),
            "Protocol error: Codex send_turn requires a conversation_id (thread_id) in state");
  EXPECT_EQ(adapter_.interrupt_turn(*process).error().display(),
            "Unsupported operation: no Codex thread id to interrupt");
  EXPECT_EQ(adapter_.write_steer_turn(*process, SteerMessage{"x", {}, {}, {}, {}}).error().display(),
            "Unsupported operation: no active turn to steer");
}

TEST(CodexModelList, ReadsTheDocumentStrictly) {
  auto models = read_debug_models(R"(  {"models":[{"slug":"a","display_name":"A","visibility":"list"},
      {"slug":"b","visibility":"list","description":"d"},{"slug":"c","display_name":"","visibility":"list"},
      {"slug":"d","visibility":"List"},{"slug":"e"},{"slug":"","visibility":"list"}]}
  )");
  ASSERT_TRUE(models) << models.error().display();
  EXPECT_EQ(*models,
            (std::vector<ModelOption>{{"a", "A", std::nullopt}, {"b", "b", "d"}, {"c", "", std::nullopt}}));
  EXPECT_TRUE(read_debug_models(R"({"models":[]})")->empty());
  auto missing = read_debug_models("{}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with(
      "Protocol error: `codex debug models` returned unparsable JSON: missing field `models`"))
      << missing.error().display();
  EXPECT_FALSE(read_debug_models(R"({"models":[]} trailing)"));
}

TEST(CodexModelList, RunsTheProgram) {
  const std::string fake = testing::fixture_program("fake-codex").string();
  auto models = list_codex_models(fake);
  ASSERT_TRUE(models) << models.error().display();
  EXPECT_EQ(*models, (std::vector<ModelOption>{{"gpt-fake", "GPT Fake", std::nullopt}}));
  ScopedEnv failing("FAKE_CODEX_MODELS_EXIT", "1");
  EXPECT_EQ(list_codex_models(fake).error().display(),
            "Failed to spawn process: `codex debug models` exited with exit status: 1: models listed");
  ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_EQ(list_codex_models(std::nullopt).error().display(),
            "Agent CLI not found: Codex CLI not found. Install it with: npm install -g @openai/codex");
}

TEST(CodexRateLimitProbe, ReadsTheCodexBucket) {
  TempDir dir;
  auto probe = probe_codex_rate_limits(testing::fixture_program("fake-codex"), dir.path(), dir / "home");
  ASSERT_TRUE(probe) << probe.error().display();
  ASSERT_EQ(probe->snapshot.windows.size(), 1u);
  EXPECT_EQ(probe->snapshot.windows[0].id, "codex");
  EXPECT_DOUBLE_EQ(*probe->snapshot.windows[0].used_percent, 42.0);
  EXPECT_EQ(probe->snapshot.windows[0].window_minutes, 300u);
  EXPECT_EQ(probe->snapshot.plan_type, "plus");
  EXPECT_GT(probe->fetched_at_ms, 0);
}

TEST(CodexRateLimitProbe, SilentAppServerTimesOut) {
  TempDir dir;
  ScopedEnv silent("FAKE_CODEX_SILENT", "1");
  const auto started = std::chrono::steady_clock::now();
  auto probe = probe_codex_rate_limits(testing::fixture_program("fake-codex"), dir.path(), std::nullopt,
                                       std::chrono::milliseconds(300));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind, CodexRateLimitProbeError::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  auto missing = probe_codex_rate_limits(dir / "nothing", dir.path(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CodexRateLimitProbeError::Kind::Start);
}

}  // namespace
}  // namespace tavrin::adapters::codex

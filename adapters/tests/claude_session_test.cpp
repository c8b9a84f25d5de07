// Whole turns against the fake `claude`: the adapter starts it, opens the
// conversation, sends turns and control requests, and parses every line it
// prints, as the session's output reader does.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixture_programs.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::claude {
namespace {

using core::RowType;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

class ClaudeSession : public ::testing::Test {
 protected:
  ClaudeSession() : adapter_(testing::fixture_program("fake-claude").string(), dir_ / "config", {}) {}

  std::shared_ptr<ManagedProcess> start(SpawnConfig config = {}) {
    config.working_directory = dir_.path().string();
    auto process = adapter_.spawn(config);
    EXPECT_TRUE(process) << (process ? "" : process.error().display());
    return process ? *process : nullptr;
  }

  // Reads and parses lines until a turn ends (or the output does).
  std::vector<AdapterEvent> until_turn_end(ManagedProcess& process) {
    std::vector<AdapterEvent> all;
    while (true) {
      auto line = process.read_line(std::chrono::seconds(10));
      EXPECT_TRUE(line);
      if (!line || !*line) return all;
      auto events = adapter_.parse_line(**line);
      EXPECT_TRUE(events);
      bool ended = false;
      for (auto& event : *events) {
        ended = ended || event.is<AdapterEvent::TurnComplete>();
        all.push_back(std::move(event));
      }
      if (ended) return all;
    }
  }

  std::vector<json> stdin_lines() {
    std::vector<json> lines;
    std::istringstream text(testing::read_file(log_));
    std::string line;
    while (std::getline(text, line)) lines.push_back(json::parse(line));
    return lines;
  }

  template <class T>
  static std::vector<const T*> all_of(const std::vector<AdapterEvent>& events) {
    std::vector<const T*> found;
    for (const auto& event : events) {
      if (const auto* value = event.get_if<T>()) found.push_back(value);
    }
    return found;
  }

  static std::vector<RowType> row_types(const std::vector<AdapterEvent>& events) {
    std::vector<RowType> types;
    for (const auto* message : all_of<AdapterEvent::Message>(events)) types.push_back(message->row.type);
    return types;
  }

  TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  std::filesystem::path log_ = dir_ / "stdin.log";
  ScopedEnv log_env_{"FAKE_CLAUDE_LOG", log_.string()};
  ScopedEnv session_env_{"FAKE_CLAUDE_SESSION", "conv-1"};
  ScopedEnv config_env_{"CLAUDE_CONFIG_DIR", (dir_ / "config").string()};
  ClaudeAdapter adapter_;
};

TEST_F(ClaudeSession, PlainTextTurn) {
  auto process = start();
  auto started = adapter_.begin_conversation(*process, ConversationSettings{});
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(started->models);
  EXPECT_EQ(*started->models, (std::vector<ModelOption>{{"claude-sonnet", "Sonnet", "fast"},
                                                        {"claude-opus", "claude-opus", std::nullopt}}));
  EXPECT_EQ(started->slash_commands->get(), json({"review", "init"}));

  UserTurn turn;
  turn.message = "hello \"there\"\nsecond line";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  auto events = until_turn_end(*process);

  auto identified = all_of<AdapterEvent::AgentSessionIdentified>(events);
  ASSERT_EQ(identified.size(), 1u);
  EXPECT_EQ(identified[0]->record.conversation_id, "conv-1");
  ASSERT_EQ(all_of<AdapterEvent::McpServersStatus>(events).size(), 1u);
  std::string streamed;
  for (const auto* delta : all_of<AdapterEvent::TextDelta>(events)) streamed += delta->text;
  EXPECT_EQ(streamed, "echo: hello \"there\"\nsecond line");
  EXPECT_EQ(row_types(events), (std::vector<RowType>{RowType::Assistant}));
  auto complete = all_of<AdapterEvent::TurnComplete>(events);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]->completion->get()["num_turns"], 1);
  EXPECT_FALSE(adapter_.streaming_snapshot());
  // The fake wrote its transcript with a title; the first lines surface it.
  auto titles = all_of<AdapterEvent::SessionInfoUpdated>(events);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0]->title, "Echo session");

  auto lines = stdin_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1]["type"], "control_request");
  EXPECT_EQ(lines[1]["request"], json({{"subtype", "initialize"}}));
  EXPECT_EQ(lines[2], json({{"type", "user"}, {"message", {{"role", "user"}, {"content", turn.message}}}}));
}

TEST_F(ClaudeSession, ToolCallTurn) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "tool please";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  auto events = until_turn_end(*process);
  EXPECT_EQ(row_types(events),
            (std::vector<RowType>{RowType::ToolUse, RowType::ToolResult, RowType::Assistant}));
  auto rows = all_of<AdapterEvent::Message>(events);
  EXPECT_EQ(std::get<core::ToolUseContent>(rows[0]->row.content).tool_name, "Bash");
  EXPECT_EQ(std::get<core::ToolResultContent>(rows[1]->row.content).output, "file.txt");
}

TEST_F(ClaudeSession, InterruptEndsTheTurn) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "slow work";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  // Wait for the turn to be under way before interrupting it.
  for (int i = 0; i < 3; ++i) {
    auto line = process->read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line && *line);
    auto events = adapter_.parse_line(**line);
    if (!all_of<AdapterEvent::TextDelta>(*events).empty()) break;
  }
  EXPECT_TRUE(adapter_.streaming_snapshot());
  ASSERT_TRUE(adapter_.interrupt_turn(*process));
  auto events = until_turn_end(*process);
  EXPECT_EQ(all_of<AdapterEvent::TurnComplete>(events).size(), 1u);
  EXPECT_EQ(stdin_lines().back()["request"], json({{"subtype", "interrupt"}}));
}

TEST_F(ClaudeSession, ModelPermissionAndThinkingChangesAreControlRequests) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  ASSERT_TRUE(adapter_.set_model(*process, ModelChoice{"claude-opus"}));
  ASSERT_TRUE(adapter_.set_model(*process, ModelChoice{""}));
  ASSERT_TRUE(adapter_.set_permission_mode(*process, "acceptEdits"));
  ASSERT_TRUE(adapter_.set_thinking_budget(2048));
  ASSERT_TRUE(adapter_.set_thinking_budget(std::nullopt));
  UserTurn turn;
  turn.message = "after";
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  auto events = until_turn_end(*process);  // the answers are logged, not rows
  EXPECT_EQ(row_types(events), (std::vector<RowType>{RowType::Assistant}));

  auto lines = stdin_lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2]["request"], json({{"model", "claude-opus"}, {"subtype", "set_model"}}));
  EXPECT_EQ(lines[3]["request"], json({{"model", nullptr}, {"subtype", "set_model"}}));
  EXPECT_EQ(lines[4]["request"], json({{"mode", "acceptEdits"}, {"subtype", "set_permission_mode"}}));
  EXPECT_EQ(lines[5]["request"],
            json({{"enabled", true}, {"max_thinking_tokens", 2048}, {"subtype", "set_max_thinking_tokens"}}));
  EXPECT_EQ(
      lines[6]["request"],
      json({{"enabled", false}, {"max_thinking_tokens", nullptr}, {"subtype", "set_max_thinking_tokens"}}));
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_EQ(lines[i]["request_id"].get<std::string>().size(), 36u);
  EXPECT_NE(lines[2]["request_id"], lines[3]["request_id"]);
}

TEST_F(ClaudeSession, SteeringIsAnotherUserMessage) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  SteerMessage steer;
  steer.message = "also this";
  ASSERT_TRUE(adapter_.write_steer_turn(*process, steer));
  auto events = until_turn_end(*process);
  EXPECT_EQ(row_types(events), (std::vector<RowType>{RowType::Assistant}));
}

TEST_F(ClaudeSession, ResumingAKnownConversation) {
  ScopedEnv known("FAKE_CLAUDE_KNOWN", "old-conv");
  SpawnConfig config;
  config.resume.conversation_id = "old-conv";
  auto process = start(config);
  ConversationSettings settings;
  settings.resuming = true;
  settings.resume.conversation_id = "old-conv";
  auto started = adapter_.begin_conversation(*process, settings);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->conversation_id, "old-conv");
}

TEST_F(ClaudeSession, ResumingAMissingConversationFailsAsUnresumable) {
  SpawnConfig config;
  config.resume.conversation_id = "gone";
  auto process = start(config);
  ConversationSettings settings;
  settings.resuming = true;
  settings.resume.conversation_id = "gone";
  auto started = adapter_.begin_conversation(*process, settings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, AdapterError::Kind::ResumeFailed);
  EXPECT_EQ(started.error().display(),
            "Conversation could not be resumed: No conversation found with session ID: gone");
}

TEST_F(ClaudeSession, ImagesAreStagedPrivatelyAndNamedInThePrompt) {
  auto process = start();
  ASSERT_TRUE(adapter_.begin_conversation(*process, ConversationSettings{}));
  UserTurn turn;
  turn.message = "look";
  turn.attachments = json::array({{{"type", "image"},
                                   {"path", ""},
                                   {"name", "a.png"},
                                   {"image_data", "aGk="},
                                   {"media_type", "image/jpeg"}}});
  ASSERT_TRUE(adapter_.send_turn(*process, turn));
  (void)until_turn_end(*process);
  const std::string sent = stdin_lines().back()["message"]["content"];
  const auto folder = dir_ / "run" / "tavrin" / "tavrin-images";
  ASSERT_NE(sent.find(folder.string()), std::string::npos) << sent;
  auto entries = std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder), {});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].extension(), ".jpg");
  EXPECT_EQ(testing::read_file(entries[0]), "hi");
}

TEST_F(ClaudeSession, AnswerOperationsAreRefused) {
  auto process = start();
  EXPECT_EQ(adapter_.answer_permission(*process, "1", PermissionDecision{}).error().display(),
            "Unsupported operation: This adapter does not support approval responses");
  EXPECT_EQ(adapter_.answer_question(*process, "1", {}).error().display(),
            "Unsupported operation: This adapter does not support question responses");
}

}  // namespace
}  // namespace tavrin::adapters::claude

// The opening `initialize` exchange with a real child that answers from a
// script: which lines the adapter skips, how far it reads, and what it takes
// from the answer.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "core/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::claude {
namespace {

using nlohmann::json;
using testing::TempDir;

// Reads the initialize request, then prints the script's lines with "@ID@"
// replaced by the request's id, and ends its output.
constexpr const char* kAnswerer =
    "IFS= read -r line; "
    "id=$(printf '%s\\n' \"$line\" | sed -n 's/.*\"request_id\":\"\\([^\"]*\\)\".*/\\1/p'); "
    "LC_ALL=C sed \"s/@ID@/$id/g\" \"$1\"";

const std::string kPayload =
    json{{"models",
          {{{"value", "claude-sonnet"}, {"displayName", "Sonnet"}, {"description", "fast"}},
           {{"value", ""}, {"displayName", "Empty"}},
           {{"displayName", "No value"}},
           {{"value", "claude-opus"}, {"displayName", 7}},
           "not an object"}},
         {"commands",
          {{{"name", "review"}},
           "junk",
           {{"name", 5}},
           {{"description", "nameless"}},
           {{"name", "init"}, {"description", "Init"}}}}}
        .dump();

std::string answer(std::string_view id = "@ID@", const std::string& payload = kPayload) {
  return R"({"type":"control_response","response":{"subtype":"success","request_id":")" + std::string(id) +
         R"(","response":)" + payload + "}}";
}

const std::vector<ModelOption> kModels = {{"claude-sonnet", "Sonnet", "fast"},
                                          {"claude-opus", "claude-opus", std::nullopt}};
const json kCommands = {"review", "init"};

// Lines that are read and dropped, each counting against the budget.
const std::vector<std::string> kDropped = {
    "",
    "   ",
    "not json",
    "[1,2]",
    R"("control_response")",
    R"({"type":"system","subtype":"init"})",
    R"({"type":5,"response":{"request_id":"@ID@","response":{}}})",
    R"({"type":"control_response"})",
    R"({"type":"control_response","response":"@ID@"})",
    R"({"type":"control_response","response":{"response":{}}})",
    R"({"type":"control_response","response":{"request_id":"other","response":{"models":[{"value":"x"}]}}})",
    R"({"type":"control_response","response":{"request_id":" @ID@","response":{}}})",
    R"({"type":"control_response","response":{"request_id":7,"response":{}}})",
    R"({"type":"control_request","request":{"request_id":"@ID@","response":{}}})",
    "{",
};

std::vector<std::string> dropped(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back(kDropped[i % kDropped.size()]);
  return lines;
}

template <class... Parts>
std::vector<std::string> join(Parts... parts) {
  std::vector<std::string> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

class ClaudeInitialize : public ::testing::Test {
 protected:
  ClaudeInitialize() : adapter_("claude", dir_ / "config", {}) {}

  /// A child that answers with `lines` (or runs `script` instead).
  std::shared_ptr<ManagedProcess> answering(const std::vector<std::string>& lines,
                                            std::string script = kAnswerer) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const auto file = dir_.write("answer-" + std::to_string(++files_), text);
    core::SpawnOptions options("/bin/sh", {"-c", std::move(script), "sh", file.string()});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    options.stderr_mode = core::Stdio::Null;
    auto child = core::spawn(options);
    EXPECT_TRUE(child) << child.error().display();
    auto process = std::make_shared<ManagedProcess>(std::move(*child));
    processes_.push_back(process);
    return process;
  }

  void TearDown() override {
    for (auto& process : processes_) {
      process->close_stdin();
      (void)process->child().kill();
      (void)process->child().wait();
    }
  }

  TempDir dir_;
  ClaudeAdapter adapter_;
  int files_ = 0;
  std::vector<std::shared_ptr<ManagedProcess>> processes_;
};

TEST_F(ClaudeInitialize, TheAnswerIsFoundWithinSixteenLinesAndReadByItsRules) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"first line", {answer()}, true},
      {"after fifteen dropped lines", join(dropped(15), std::vector{answer()}), true},
      {"as the seventeenth line", join(dropped(16), std::vector{answer()}), false},
      {"after another request's answer",
       {answer("someone-else"), R"({"type":"control_response","response":{"request_id":"x"}})", answer()},
       true},
      // The first matching answer ends the search, even without a payload.
      {"matching answer without payload",
       {R"({"type":"control_response","response":{"request_id":"@ID@","subtype":"success"}})", answer()},
       false},
      {"payload without lists", {answer("@ID@", R"({"account":{}})")}, false},
      {"lists that are not arrays",
       {answer("@ID@", R"({"models":{"value":"m"},"commands":"review"})")},
       false},
      {"payload that is not an object", {answer("@ID@", "null")}, false},
      {"output ends first", dropped(3), false},
      {"no output at all", {}, false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = answering(c.lines);
    ConversationSettings settings;
    settings.resume.conversation_id = "kept-as-given";
    auto started = adapter_.begin_conversation(*process, settings);
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_EQ(started->conversation_id, "kept-as-given");
    ASSERT_TRUE(started->models);
    ASSERT_TRUE(started->slash_commands);
    if (c.answered) {
      EXPECT_EQ(*started->models, kModels);
      EXPECT_EQ(started->slash_commands->get(), kCommands);
    } else {
      EXPECT_TRUE(started->models->empty());
      EXPECT_EQ(started->slash_commands->get(), json::array());
    }
  }
}

TEST_F(ClaudeInitialize, OnlyAReadFailureFailsTheStart) {
  const std::string invalid_utf8 = "{\"type\":\"system\",\"text\":\"\xff\xfe\"}";
  for (const auto& lines :
       {std::vector<std::string>{invalid_utf8, answer()}, join(dropped(4), std::vector{invalid_utf8})}) {
    auto process = answering(lines);
    auto started = adapter_.begin_conversation(*process, ConversationSettings{});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, AdapterError::Kind::ProcessIo) << started.error().display();
  }
  // A bad line past the answer is never read.
  auto process = answering({answer(), invalid_utf8});
  auto started = adapter_.begin_conversation(*process, ConversationSettings{});
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(*started->models, kModels);
}

TEST_F(ClaudeInitialize, ARequestThatCannotBeWrittenFailsWithTheWriteError) {
  // The child closes its input and ends before the request is written.
  auto process = answering({answer()}, "exec 0<&-; exit 0");
  ASSERT_TRUE(process->child().wait());
  auto started = adapter_.begin_conversation(*process, ConversationSettings{});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, AdapterError::Kind::ProcessIo) << started.error().display();

  // Resuming, the output is read first for the program's own reason; with none
  // there, the write error stands.
  auto resumed = answering({}, "exec 0<&-; echo '{\"type\":\"system\"}'; exit 0");
  ASSERT_TRUE(resumed->child().wait());
  ConversationSettings settings;
  settings.resuming = true;
  settings.resume.conversation_id = "old";
  auto again = adapter_.begin_conversation(*resumed, settings);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, AdapterError::Kind::ProcessIo) << again.error().display();
}

}  // namespace
}  // namespace tavrin::adapters::claude

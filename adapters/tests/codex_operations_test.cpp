// The Codex adapter's request side against real child processes: what it
// writes for answers, titles, interrupts and steers, how a steer waits for
// its acknowledgement, prompt attachments, and version detection.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/attachments.hpp"
#include "adapters/codex/codex_adapter.hpp"
#include "adapters/codex/detection.hpp"
#include "adapters/managed_process.hpp"
#include "core/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::codex {
namespace {

using nlohmann::json;
using testing::TempDir;

// A child that copies its input to a file, for reading back what was written.
class Recorder {
 public:
  Recorder() {
    core::SpawnOptions options("/bin/sh", {"-c", "cat > '" + (dir_ / "in").string() + "'"});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    process_ = std::make_shared<ManagedProcess>(std::move(core::spawn(options).value()));
  }
  ManagedProcess& process() { return *process_; }
  std::vector<json> lines() {
    std::vector<json> out;
    for (const auto& line : raw_lines()) out.push_back(json::parse(line));
    return out;
  }
  /// The lines as written, byte for byte.
  std::vector<std::string> raw_lines() {
    process_->close_stdin();
    (void)process_->child().wait();
    std::vector<std::string> out;
    std::ifstream in(dir_ / "in");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  TempDir dir_;
  std::shared_ptr<ManagedProcess> process_;
};

TEST(CodexOperations, PermissionAnswersTakeTheFormOfTheirRequest) {
  CodexAdapter adapter;
  adapter.state().pending_server_requests.set(
      {{"12", "mcpServer/elicitation/request"}, {"13", "item/commandExecution/requestApproval"}});
  Recorder agent;
  PermissionDecision approve;
  approve.allow = true;
  ASSERT_TRUE(adapter.answer_permission(agent.process(), "12", approve));
  ASSERT_TRUE(adapter.answer_permission(agent.process(), "13", PermissionDecision{}));
  ASSERT_TRUE(adapter.answer_permission(agent.process(), "\"word\"", approve));
  EXPECT_EQ(adapter.answer_permission(agent.process(), "word", approve).error().display(),
            "Protocol error: Invalid request_id for JSON-RPC: word");
  ASSERT_TRUE(adapter.answer_question(agent.process(), "5", {{"q1", {"Small"}}}));
  const auto lines = agent.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (json{{"id", 12}, {"jsonrpc", "2.0"}, {"result", {{"action", "accept"}}}}));
  EXPECT_EQ(lines[1], (json{{"id", 13}, {"jsonrpc", "2.0"}, {"result", {{"decision", "decline"}}}}));
  EXPECT_EQ(lines[2], (json{{"id", "word"}, {"jsonrpc", "2.0"}, {"result", {{"decision", "accept"}}}}));
  EXPECT_EQ(lines[3]["result"], (json{{"answers", {{"q1", {{"answers", {"Small"}}}}}}}));
  EXPECT_TRUE(adapter.state().pending_server_requests.get().empty());
}

TEST(CodexOperations, QuestionAnswersCarryEveryChosenTextPerQuestion) {
  struct Case {
    std::string request_id;
    QuestionAnswers answers;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"5", {}, R"({"id":5,"jsonrpc":"2.0","result":{"answers":{}}})"},
      {"6",
       {{"q1", {"Small"}}},
       R"({"id":6,"jsonrpc":"2.0","result":{"answers":{"q1":{"answers":["Small"]}}}})"},
      // Several choices keep the user's order; questions come out by id.
      {"\"req-7\"",
       {{"zeta", {"B", "A", "C"}}, {"alpha", {"only"}}},
       R"({"id":"req-7","jsonrpc":"2.0","result":{"answers":{"alpha":{"answers":["only"]},)"
       R"("zeta":{"answers":["B","A","C"]}}}})"},
      // A question left without an answer still has its (empty) list.
      {"8", {{"q", {}}}, R"({"id":8,"jsonrpc":"2.0","result":{"answers":{"q":{"answers":[]}}}})"},
      {" 9 ",
       {{"q", {"ja, \"gern\"", "über"}}},
       R"({"id":9,"jsonrpc":"2.0","result":{"answers":{"q":{"answers":["ja, \"gern\"","über"]}}}})"},
  };
  CodexAdapter adapter;
  Recorder agent;
  for (const auto& c : cases) ASSERT_TRUE(adapter.answer_question(agent.process(), c.request_id, c.answers));
  EXPECT_EQ(adapter.answer_question(agent.process(), "req-7", {{"q", {"x"}}}).error().display(),
            "Protocol error: Invalid request_id for JSON-RPC: req-7");
  const auto lines = agent.raw_lines();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].line) << i;
}

TEST(CodexOperations, TitlesInterruptsAndSteersNeedTheirThreadAndTurn) {
  CodexAdapter adapter;
  Recorder agent;
  EXPECT_EQ(adapter.set_conversation_title(agent.process(), "x").error().display(),
            "Unsupported operation: no Codex thread id to set a native title");
  EXPECT_EQ(adapter.interrupt_turn(agent.process()).error().display(),
            "Unsupported operation: no Codex thread id to interrupt");
  EXPECT_EQ(adapter.write_steer_turn(agent.process(), {"more"}).error().display(),
            "Unsupported operation: no active turn to steer");
  EXPECT_EQ(adapter.send_turn(agent.process(), {"hi"}).error().display(),
            "Protocol error: Codex send_turn requires a conversation_id (thread_id) in state");
  adapter.state().root_thread_id.set("th");
  EXPECT_EQ(adapter.interrupt_turn(agent.process()).error().display(),
            "Unsupported operation: no active Codex turn to interrupt");
  adapter.state().active_turn_id.set("tu");
  ASSERT_TRUE(adapter.set_conversation_title(agent.process(), "  Named  "));
  ASSERT_TRUE(adapter.interrupt_turn(agent.process()));
  const auto lines = agent.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["method"], "thread/name/set");
  EXPECT_EQ(lines[0]["params"], (json{{"name", "  Named  "}, {"threadId", "th"}}));
  EXPECT_EQ(adapter.state().title_set_requests.get(),
            std::set<std::string>{std::to_string(lines[0]["id"].get<int>())});
  EXPECT_EQ(lines[1]["method"], "turn/interrupt");
  EXPECT_EQ(lines[1]["params"], (json{{"threadId", "th"}, {"turnId", "tu"}}));
}

TEST(CodexOperations, ASteerWaitsForItsOwnAcknowledgement) {
  CodexAdapter adapter;
  adapter.state().root_thread_id.set("th");
  adapter.state().active_turn_id.set("tu");
  Recorder agent;
  SteerMessage first{"look again"};
  first.client_message_id = "";
  auto waiter = adapter.start_steer(agent.process(), first);
  ASSERT_TRUE(waiter);
  auto second = adapter.start_steer(agent.process(), {"and this"});
  ASSERT_TRUE(second);
  EXPECT_NE(waiter->key(), second->key());
  // The answer may come before anybody waits.
  ASSERT_TRUE(adapter.parse_line(json{{"id", std::stoi(waiter->key())}, {"result", json::object()}}.dump()));
  EXPECT_TRUE(waiter->wait(std::chrono::milliseconds(10)));
  auto timed_out = second->wait(std::chrono::milliseconds(20));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().display(), "Protocol error: steer ack timeout");
  EXPECT_TRUE(adapter.state().pending_acks->with([](auto& acks) { return acks.empty(); }));
  const auto lines = agent.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["params"], (json{{"expectedTurnId", "tu"},
                                      {"input", {{{"text", "look again"}, {"type", "text"}}}},
                                      {"threadId", "th"}}));
}

TEST(CodexOperations, ATurnCarriesTheTitleInstructionOverlayAndCollaborationMode) {
  TempDir dir;
  const auto overlay = dir / "overlay.md";
  std::ofstream(overlay) << "Be brief.\n\n";
  CodexAdapter adapter;
  adapter.state().root_thread_id.set("th");
  adapter.state().thread_model.set("m1");
  adapter.state().append_overlay_path.set(overlay);
  adapter.state().title_instruction_pending.set(true);
  adapter.state().title_completion_pending.set(true);
  Recorder agent;
  UserTurn turn{"fix it"};
  turn.collaboration_mode = "Plan";
  EXPECT_EQ(adapter.send_turn(agent.process(), turn).error().display(),
            "Protocol error: Unsupported Codex collaboration mode: Plan");
  EXPECT_TRUE(adapter.state().title_instruction_pending.get());  // put back for the next turn
  turn.collaboration_mode = "plan";
  turn.reasoning_effort = "max";
  turn.client_message_id = "c-1";
  ASSERT_TRUE(adapter.send_turn(agent.process(), turn));
  ASSERT_TRUE(adapter.send_turn(agent.process(), {"second"}));
  const auto lines = agent.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string text = lines[0]["params"]["input"][0]["text"];
  EXPECT_TRUE(text.starts_with("<tavrin-session-title>\n"));
  EXPECT_TRUE(text.ends_with("</tavrin-session-title>\n\n---\n\nfix it"));
  EXPECT_EQ(lines[0]["params"]["clientUserMessageId"], "c-1");
  EXPECT_EQ(lines[0]["params"]["collaborationMode"],
            (json{{"mode", "plan"},
                  {"settings",
                   {{"developer_instructions", nullptr}, {"model", "m1"}, {"reasoning_effort", "xhigh"}}}}));
  EXPECT_EQ(lines[1]["params"]["input"][0]["text"], "second");
  EXPECT_FALSE(lines[1]["params"].contains("clientUserMessageId"));
}

TEST(CodexOperations, PermissionModesMapToApprovalPolicyAndSandbox) {
  EXPECT_EQ(codex_permission_overrides("default"),
            std::make_pair(std::string("on-request"), std::string("workspace-write")));
  EXPECT_EQ(codex_permission_overrides("auto-review"),
            std::make_pair(std::string("never"), std::string("workspace-write")));
  EXPECT_EQ(codex_permission_overrides("full-access"),
            std::make_pair(std::string("never"), std::string("danger-full-access")));
  EXPECT_FALSE(codex_permission_overrides("Default"));
}

TEST(PromptAttachments, InlineReferencesAndTheTrailingBlock) {
  using core::ContextItem;
  EXPECT_EQ(build_prompt_attachments("hello\n", {}, {}, {}), "hello\n");
  EXPECT_EQ(build_prompt_attachments("hello world", {}, {{6, "a.rs"}}, {}), "hello @a.rs world");
  EXPECT_EQ(build_prompt_attachments("hello world", {}, {{5, "a.rs"}}, {}), "hello@a.rs world");
  EXPECT_EQ(build_prompt_attachments("hi", {}, {{99, "a.rs"}}, {}), "hi@a.rs");
  // An emoji counts two UTF-16 units.
  EXPECT_EQ(build_prompt_attachments("\xf0\x9f\x98\x80x", {}, {{2, "f"}}, {}), "\xf0\x9f\x98\x80@f x");
  EXPECT_EQ(build_prompt_attachments("ab", {}, {{1, "one"}, {1, "two"}}, {}), "a@one @two b");
  EXPECT_EQ(build_prompt_attachments("", {"/tmp/i.png"}, {}, {}), "Image file: /tmp/i.png");

  ContextItem skill;
  skill.kind = "skill";
  skill.skill_name = "review";
  skill.revision = "v2";
  ContextItem placed = skill;
  placed.offset = 0;
  ContextItem nameless;
  nameless.kind = "skill";
  nameless.offset = 0;
  ContextItem task;
  task.kind = "task";
  task.key = "";
  task.task_id = "T-1";
  task.title = "Fix";
  task.offset = 1;
  ContextItem other;
  other.kind = "doc";
  other.name = "x";
  EXPECT_EQ(
      build_prompt_attachments("go", {"/i.png"}, {{std::nullopt, "notes.md"}},
                               {placed, nameless, task, skill, other}),
      "[skill: review@v2] go\n\nImage file: /i.png\nAttached file: notes.md\nTask:  - Fix\nSkill: review@v2");
}

TEST(CodexDetection, TheVersionComesFromTheFirstTripleOfTheOutput) {
  EXPECT_EQ(extract_semver("codex-cli 0.46.0-alpha.2").value().to_string(), "0.46.0");
  EXPECT_EQ(extract_semver("1.2.3 then 4.5.6").value().to_string(), "1.2.3");
  EXPECT_EQ(extract_semver("v 1.2\n").error().display(),
            "Failed to parse version: Could not find version number in output: v 1.2\n");
  EXPECT_TRUE(extract_semver("1.02.3").error().text.starts_with("Failed to parse version '1.02.3': "));
  // Digits of another script match the pattern but not the version parser.
  EXPECT_TRUE(extract_semver("\xd9\xa1.\xd9\xa2.\xd9\xa3 and 1.2.3")
                  .error()
                  .text.starts_with("Failed to parse version"));

  TempDir dir;
  const auto write_program = [&](std::string name, std::string body) {
    const auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  EXPECT_EQ(detect_codex_version(write_program("ok", "echo codex-cli 0.88.1")).value().to_string(), "0.88.1");
  EXPECT_EQ(
      detect_codex_version(write_program("bad", "echo 1.2.3; echo broken >&2; exit 1")).error().display(),
      "Failed to detect agent: codex --version failed: broken\n");
  EXPECT_TRUE(
      detect_codex_version((dir / "missing").string()).error().text.starts_with("Failed to run --version: "));
}

}  // namespace
}  // namespace tavrin::adapters::codex

// The reader's prompts: permission requests answered by the system's own
// policies or raised for the user, questions, withdrawn questions and the
// prompts of the agents' own question tools.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/prompts/agent_tool_permissions.hpp"
#include "engine/prompts/own_tool_approval.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using adapters::AdapterEvent;
using adapters::PermissionDefault;
using nlohmann::json;
using testing::ReaderTest;

AdapterEvent::PermissionRequest permission(std::string tool, std::optional<json> details = std::nullopt) {
  AdapterEvent::PermissionRequest request;
  request.request_id = "7";
  request.tool_name = std::move(tool);
  request.description = "run it";
  if (details) request.details = core::JsonValue(*details);
  return request;
}

json acp_details(std::string kind, json arguments = json::object()) {
  json details = std::move(arguments);
  details["_acp"] = {{"kind", std::move(kind)}};
  return details;
}

class PromptTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    permissions_ = std::make_shared<engine::prompts::PermissionState>(ctx_, nullptr);
    questions_ = std::make_shared<engine::prompts::QuestionState>(ctx_, nullptr);
  }

  struct Live {
    core::WorkItemFull item;
    ReaderServices services;
    std::shared_ptr<StdoutReader> reader;
  };

  Live live(std::string mode = "default", core::WorkItemStatus status = core::WorkItemStatus::Running) {
    Live l;
    l.item = session(status);
    l.services = services_for(l.item);
    l.services.permission_state = permissions_;
    l.services.question_state = questions_;
    l.services.mcp_server_name = "tavrin";
    l.services.agent_stdin = spawn_agent("read x");
    register_entry(l.services, l.services.agent_stdin->pid(), std::move(mode));
    l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
    return l;
  }

  std::vector<core::SessionRow> prompt_rows(const core::WorkItemFull& w) {
    std::vector<core::SessionRow> rows;
    for (auto& row : rows_of(w)) {
      if (row.type == core::RowType::PromptPending || row.type == core::RowType::PromptResolved)
        rows.push_back(row);
    }
    return rows;
  }

  std::shared_ptr<engine::prompts::PermissionState> permissions_;
  std::shared_ptr<engine::prompts::QuestionState> questions_;
};

TEST(OwnToolApproval, OnlyAQualifiedNameOfTheOwnServerNamesAnOwnTool) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"mcp__tavrin__tv_list_tasks", "tv_list_tasks"},
      {"mcp__tavrin__user_question", "user_question"},
      {"tavrin: tv_list_tasks", std::nullopt},
      {"tavrin-tv_list_tasks: tv_list_tasks", std::nullopt},
      {"mcp__other__tv_list_tasks", std::nullopt},
      {"mcp__tavrin__tv list", std::nullopt},
      {"mcp__tavrin__", std::nullopt},
      {"mcp__tavrinx__tv_list_tasks", std::nullopt},
  };
  for (const auto& [name, tool] : cases)
    EXPECT_EQ(engine::prompts::own_tool_from_qualified_name(name, "tavrin"), tool) << name;
}

TEST(OwnToolApproval, TheApprovalRulesOfOwnTools) {
  const json replace = {{"mode", "replace"}};
  const json append = {{"mode", "append"}};
  struct Case {
    std::string name;
    bool assistant;
    const json* arguments;
    bool approved;
  };
  const std::vector<Case> cases = {
      {"user_question", true, nullptr, true},
      {"mcp__tavrin__user_question", false, nullptr, true},
      {"tv_remember", false, &replace, false},
      {"tv_remember", false, &append, true},
      {"mcp__tavrin__tv_attach_worktree", false, nullptr, false},
      {"tv_create_routine", true, nullptr, false},
      {"tv_edit_file", false, nullptr, true},
      {"tv_edit_file", true, nullptr, false},
      {"tv_list_tasks", true, nullptr, true},
      {"Bash", false, nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::prompts::is_auto_approvable_own_tool(c.name, c.assistant, c.arguments), c.approved)
        << c.name;
  EXPECT_EQ(engine::prompts::kPreapprovedOwnTools.size(), 111u);
  EXPECT_FALSE(prompts::acp_tool_arguments(acp_details("other", {{"input", "x"}})).has_value());
  EXPECT_FALSE(prompts::acp_tool_arguments(acp_details("other")).has_value());
  EXPECT_EQ(*prompts::acp_tool_arguments(acp_details("other", {{"mode", "a"}, {"text", "b"}})),
            (json{{"mode", "a"}, {"text", "b"}}));
}

TEST(OwnToolApproval, PromptToolsAreRecognisedAlsoInMcpForm) {
  for (std::string_view name : {"user_question", "permission_prompt", "AskUserQuestion",
                                "mcp__srv__AskUserQuestion", "mcp__tavrin__user_question"})
    EXPECT_TRUE(engine::prompts::is_prompt_tool(name)) << name;
  for (std::string_view name :
       {"mcp__AskUserQuestion", "AskUserQuestions", "user_question_x", "mcp__a__b__user_question"})
    EXPECT_FALSE(engine::prompts::is_prompt_tool(name)) << name;
}

TEST_F(PromptTest, TheOwnToolPolicyApprovesQualifiedOwnToolsAtOnce) {
  auto l = live();
  l.reader->handle_event(permission("mcp__tavrin__tv_list_tasks", acp_details("other", {{"board", "b"}})));
  EXPECT_EQ(adapter_->answered(), (std::vector<std::pair<std::string, bool>>{{"7", true}}));
  const auto rows = prompt_rows(l.item);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, core::RowType::PromptResolved);
  EXPECT_EQ(std::get<core::PromptResolvedContent>(rows[0].content).status, core::PromptResolution::Approved);
  EXPECT_EQ(session_events(SessionEventKind::MessageUpdated).size(), 1u);
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
  EXPECT_TRUE(permissions_->codex_approvals_snapshot().empty());
}

TEST_F(PromptTest, AFreeTextTitleNamingTheOwnServerIsAskedForLikeAnyOtherTool) {
  auto l = live();
  l.reader->handle_event(permission("tavrin: tv_list_tasks", acp_details("other", {{"board", "b"}})));
  EXPECT_TRUE(adapter_->answered().empty());
  const auto rows = prompt_rows(l.item);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, core::RowType::PromptPending);
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Waiting);
}

TEST_F(PromptTest, OnlyTheClaudeBypassModeApprovesEverything) {
  for (const auto& [mode, approved] :
       std::vector<std::pair<std::string, bool>>{{"bypassPermissions", true}, {"full-access", false}}) {
    SCOPED_TRACE(mode);
    auto l = live(mode);
    const auto before = adapter_->answered().size();
    l.reader->handle_event(permission("execCommandApproval", json{{"command", "rm -rf build"}}));
    EXPECT_EQ(adapter_->answered().size() - before, approved ? 1u : 0u);
    EXPECT_EQ(stored(l.item).status,
              approved ? core::WorkItemStatus::Running : core::WorkItemStatus::Waiting);
  }
}

TEST_F(PromptTest, AgentToolPermissionsAllowOrDenyWithoutAPrompt) {
  const auto agents = scratch_ / "agents.yaml";
  tavrin::testing::write_file(
      agents,
      "schema_version: 1\nextra: [1]\nagents:\n  - id: other\n    tool_permissions: {bash: always_allow}\n"
      "  - id: codex\n    name: Codex\n    tool_permissions:\n      bash: always_deny\n");
  auto l = live();
  l.services.agents_file_path = agents.string();
  l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
  l.reader->handle_event(permission("commandExecution"));
  EXPECT_EQ(adapter_->answered(), (std::vector<std::pair<std::string, bool>>{{"7", false}}));
  const auto rows = prompt_rows(l.item);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<core::PromptResolvedContent>(rows[0].content).status, core::PromptResolution::Denied);
}

TEST_F(PromptTest, AFailedAutoAnswerFallsBackToThePromptWithItsPayload) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto l = live("bypassPermissions");
  adapter_->fail_answers = true;
  const json details = {{"command", "ls"}, {"cwd", "/w"}};
  l.reader->handle_event(permission("item/commandExecution/requestApproval", details));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "bypass auto-approve failed for work_item"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "— falling back to UI prompt"));
  const auto rows = prompt_rows(l.item);
  ASSERT_EQ(rows.size(), 1u);
  const auto& pending = std::get<core::PromptPendingContent>(rows[0].content);
  EXPECT_EQ(pending.prompt_kind, core::PromptKind::Permission);
  EXPECT_EQ(pending.source, core::PromptSource::Adapter);
  EXPECT_EQ(pending.prompt_id.size(), 36u);
  EXPECT_EQ(*pending.payload, (json{{"permission_id", pending.prompt_id},
                                    {"tool_name", "item/commandExecution/requestApproval"},
                                    {"description", "run it"},
                                    {"details", details}}));
  const auto approvals = permissions_->codex_approvals_snapshot();
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals.begin()->first, pending.prompt_id);
  EXPECT_EQ(approvals.begin()->second.request_id, "7");
  EXPECT_EQ(approvals.begin()->second.row_sequence, *rows[0].sequence);
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Waiting);
}

TEST_F(PromptTest, WithNoLiveProcessTheAutoAnswerFailsAndThePromptIsRaised) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto l = live("bypassPermissions");
  // The entry stays current for the reader but has lost its process.
  ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { registry.processes.at(l.item.id).state->process.reset(); });
  l.reader->handle_event(permission("Bash"));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Protocol error: no live ManagedProcess for permission auto-resolution"));
  EXPECT_EQ(prompt_rows(l.item).size(), 1u);
}

TEST_F(PromptTest, APromptThatCannotBeRecordedIsDeniedToTheAgent) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto l = live();
  testing::make_writes_fail(*l.item.session_path());
  l.reader->handle_event(permission("Bash"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Failed to write Codex prompt_pending to session file"));
  EXPECT_EQ(adapter_->answered(), (std::vector<std::pair<std::string, bool>>{{"7", false}}));
  EXPECT_TRUE(permissions_->codex_approvals_snapshot().empty());
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
}

TEST_F(PromptTest, AStaleReaderAnswersNothing) {
  auto l = live("bypassPermissions");
  l.services.superseded->store(true);
  l.reader->handle_event(permission("Bash"));
  AdapterEvent::QuestionRequest question;
  question.request_id = "9";
  question.questions.push_back({"q1", "", "Which?", {}, true, false});
  l.reader->handle_event(question);
  EXPECT_TRUE(adapter_->answered().empty());
  EXPECT_TRUE(rows_of(l.item).empty());
}

TEST_F(PromptTest, AQuestionBecomesAPromptWithItsPayloadAndRegistration) {
  auto l = live();
  AdapterEvent::QuestionRequest request;
  request.request_id = "\"q-req\"";
  const std::string long_text = std::string(254, 'a') + "\xe2\x82\xac" + std::string(44, 'b');  // 301 bytes
  request.questions.push_back(
      {"q1", "Scope", long_text, {{"Small", ""}, {"Large", "everything"}}, false, false});
  request.questions.push_back({"q2", "", "Token?", {}, true, true});
  l.reader->handle_event(request);

  const auto rows = prompt_rows(l.item);
  ASSERT_EQ(rows.size(), 1u);
  const auto& pending = std::get<core::PromptPendingContent>(rows[0].content);
  EXPECT_EQ(pending.prompt_kind, core::PromptKind::Question);
  const json expected = {{"question_id", pending.prompt_id},
                         {"text", long_text},
                         {"options",
                          {{{"label", "Small"}, {"value", "Small"}},
                           {{"label", "Large"}, {"value", "Large"}, {"description", "everything"}}}},
                         {"allow_freeform", false},
                         {"header", "Scope"},
                         {"multi_select", false},
                         {"answered", false},
                         {"questions",
                          {{{"text", long_text},
                            {"options",
                             {{{"label", "Small"}, {"value", "Small"}},
                              {{"label", "Large"}, {"value", "Large"}, {"description", "everything"}}}},
                            {"allow_freeform", false},
                            {"header", "Scope"},
                            {"multi_select", false}},
                           {{"text", "Token?"}, {"allow_freeform", true}, {"multi_select", false}}}},
                         {"auto_resolution_ms", nullptr},
                         {"contains_secret_question", true}};
  EXPECT_EQ(*pending.payload, expected);
  const auto registered = questions_->adapter_questions_snapshot();
  ASSERT_EQ(registered.size(), 1u);
  const auto& entry = registered.begin()->second;
  EXPECT_EQ(entry.question_ids, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(entry.text, std::string(254, 'a'));
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Waiting);

  // The agent withdraws it: a cancelled resolution, and the session runs again.
  l.reader->handle_event(AdapterEvent::RequestCancelled{"\"other\""});
  EXPECT_EQ(prompt_rows(l.item).size(), 1u);
  l.reader->handle_event(AdapterEvent::RequestCancelled{"\"q-req\""});
  const auto after = prompt_rows(l.item);
  ASSERT_EQ(after.size(), 2u);
  const auto& resolved = std::get<core::PromptResolvedContent>(after[1].content);
  EXPECT_EQ(resolved.prompt_id, pending.prompt_id);
  EXPECT_EQ(resolved.status, core::PromptResolution::Cancelled);
  EXPECT_EQ(resolved.cancelled_reason, "agent_cancelled");
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
  EXPECT_TRUE(questions_->adapter_questions_snapshot().empty());
}

TEST_F(PromptTest, QuestionToolsOpenAndCloseTheirOwnPrompts) {
  auto l = live();
  l.reader->handle_event(
      AdapterEvent::Message{testing::tool_use_row("ask-1", "AskUserQuestion", {{"q", "why"}})});
  l.reader->handle_event(AdapterEvent::Message{testing::tool_result_row("ask-1", "because")});
  l.reader->handle_event(AdapterEvent::Message{testing::tool_result_row("ask-1", "again")});
  // A sub-agent's call opens nothing; an ordinary tool neither.
  core::SessionRow child = testing::tool_use_row("ask-2", "AskUserQuestion");
  child.metadata = core::JsonMap{{"codex_child_thread_id", core::JsonValue(json("child"))}};
  l.reader->handle_event(AdapterEvent::Message{std::move(child)});
  l.reader->handle_event(AdapterEvent::Message{testing::tool_result_row("ask-2")});
  l.reader->handle_event(AdapterEvent::Message{testing::tool_use_row("r", "Read")});
  l.reader->handle_event(AdapterEvent::Message{testing::tool_result_row("r")});

  const auto rows = prompt_rows(l.item);
  ASSERT_EQ(rows.size(), 2u);
  const auto& opened = std::get<core::PromptPendingContent>(rows[0].content);
  EXPECT_EQ(opened.prompt_id, "ask-1");
  EXPECT_EQ(opened.source, core::PromptSource::ToolUse);
  EXPECT_EQ(opened.prompt_kind, core::PromptKind::Question);
  EXPECT_EQ(*opened.payload, (json{{"q", "why"}}));
  EXPECT_EQ(std::get<core::PromptResolvedContent>(rows[1].content).status, core::PromptResolution::Answered);
}

TEST(AgentToolPermissions, TheLookupIsTolerantAndTheDecisionNeedsAgreement) {
  tavrin::testing::TempDir dir("tavrin-agents");
  const auto file = dir / "agents.yaml";
  const auto lookup = [&](std::string_view text, std::string_view agent) {
    tavrin::testing::write_file(file, text);
    return engine::prompts::lookup_agent_tool_permissions(file, agent);
  };
  EXPECT_EQ(lookup("schema_version: 1\nagents:\n  - id: a\n", "a"), adapters::ToolPermissionSet{});
  EXPECT_FALSE(lookup("agents:\n  - id: a\n", "a"));
  EXPECT_FALSE(lookup("schema_version: 1\nagents: []\n---\nschema_version: 1\nagents: []\n", "a"));
  EXPECT_FALSE(
      lookup("schema_version: 1\nagents:\n  - id: a\n    tool_permissions: {edit: sometimes}\n", "a"));
  EXPECT_FALSE(lookup("schema_version: 1\nagents:\n  - id: a\n", "b"));
  EXPECT_EQ(lookup("schema_version: 1\nagents:\n  - id: a\n    tool_permissions: {bash: always_allow}\n"
                   "  - id: a\n    tool_permissions: {bash: always_deny}\n",
                   "a")
                ->bash,
            PermissionDefault::AlwaysAllow);
  EXPECT_FALSE(engine::prompts::lookup_agent_tool_permissions(dir / "missing.yaml", "a"));

  adapters::ToolPermissionSet set;
  const json execute = acp_details("execute");
  const json read = acp_details("read");
  const json search = acp_details("search");
  const json think = acp_details("think");
  EXPECT_EQ(engine::prompts::tool_permission_decision("x", &read, set), PermissionDefault::AlwaysAllow);
  EXPECT_EQ(engine::prompts::tool_permission_decision("x", &execute, set), PermissionDefault::AlwaysAsk);
  EXPECT_EQ(engine::prompts::tool_permission_decision("x", &search, set), PermissionDefault::AlwaysAsk);
  set.edit = PermissionDefault::AlwaysAllow;
  EXPECT_EQ(engine::prompts::tool_permission_decision("applyPatchApproval", nullptr, set),
            PermissionDefault::AlwaysAsk);
  set.write = PermissionDefault::AlwaysAllow;
  EXPECT_EQ(engine::prompts::tool_permission_decision("fileChange", nullptr, set),
            PermissionDefault::AlwaysAllow);
  set.edit = set.write = PermissionDefault::AlwaysDeny;
  EXPECT_EQ(engine::prompts::tool_permission_decision("applyPatchApproval", nullptr, set),
            PermissionDefault::AlwaysDeny);
  adapters::ToolPermissionSet all_allowed{PermissionDefault::AlwaysAllow, PermissionDefault::AlwaysAllow,
                                          PermissionDefault::AlwaysAllow, PermissionDefault::AlwaysAllow,
                                          PermissionDefault::AlwaysAllow, PermissionDefault::AlwaysAllow,
                                          PermissionDefault::AlwaysAllow, PermissionDefault::AlwaysAllow};
  EXPECT_EQ(engine::prompts::tool_permission_decision("x", &think, all_allowed),
            PermissionDefault::AlwaysAsk);
  EXPECT_EQ(engine::prompts::tool_permission_decision("execCommandApproval", nullptr, all_allowed),
            PermissionDefault::AlwaysAllow);
  EXPECT_EQ(engine::prompts::tool_permission_decision("web_search", nullptr, set),
            PermissionDefault::AlwaysAsk);
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader

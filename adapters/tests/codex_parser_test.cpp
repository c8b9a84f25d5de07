#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"

namespace tavrin::adapters::codex {
namespace {

using nlohmann::json;

class CodexParserTest : public ::testing::Test {
 protected:
  AdapterEvent parse(const json& message) {
    auto events = adapter_.parse_line(message.dump());
    EXPECT_TRUE(events) << (events ? "" : events.error().display());
    EXPECT_EQ(events->size(), 1u);
    return std::move(events->front());
  }
  AdapterEvent notify(std::string method, json params) {
    return parse({{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}});
  }
  static json delta(std::string text, std::optional<std::string> turn = std::nullopt,
                    std::optional<std::string> thread = std::nullopt) {
    json params = {{"delta", std::move(text)}};
    if (turn) params["turnId"] = *turn;
    if (thread) params["threadId"] = *thread;
    return params;
  }
  void start_turn(std::string turn) {
    notify("turn/started", {{"threadId", "root"}, {"turn", {{"id", turn}}}});
  }

  CodexAdapter adapter_;
};

TEST_F(CodexParserTest, DeltasStreamIntoOneMessageOfTheActiveTurn) {
  // Before any turn, a delta with a turn id is not ours.
  EXPECT_TRUE(notify("item/agentMessage/delta", delta("x", "t1")).is<AdapterEvent::Ignored>());
  EXPECT_FALSE(adapter_.streaming_snapshot());
  adapter_.state().root_thread_id.set("root");
  start_turn("t1");
  auto first = notify("item/agentMessage/delta", delta("Hel", "t1", "root"));
  ASSERT_TRUE(first.is<AdapterEvent::TextDelta>());
  notify("item/agentMessage/delta", delta("lo"));
  auto snapshot = adapter_.streaming_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->text, "Hello");
  EXPECT_EQ(snapshot->message_id.size(), 36u);
  // Another turn's, a child thread's and an empty delta change nothing.
  EXPECT_TRUE(notify("item/agentMessage/delta", delta("no", "t0")).is<AdapterEvent::Ignored>());
  EXPECT_TRUE(notify("item/agentMessage/delta", delta("no", "t1", "child")).is<AdapterEvent::Ignored>());
  EXPECT_TRUE(notify("item/agentMessage/delta", delta("")).is<AdapterEvent::Ignored>());
  EXPECT_EQ(adapter_.streaming_snapshot()->text, "Hello");
  // After clearing, the next chunk starts a new message.
  const std::string old_id = snapshot->message_id;
  adapter_.clear_streaming();
  notify("item/agentMessage/delta", delta("again"));
  EXPECT_NE(adapter_.streaming_snapshot()->message_id, old_id);
}

TEST_F(CodexParserTest, StreamingAccessorsNeedBothTextAndId) {
  adapter_.state().stream_text.set("text");
  EXPECT_FALSE(adapter_.streaming_snapshot());
  adapter_.state().stream_text.set("");
  adapter_.state().stream_message_id.set("id");
  EXPECT_FALSE(adapter_.streaming_snapshot());
  adapter_.state().stream_text.set("tail");
  auto rows = adapter_.take_streaming_rows();
  ASSERT_EQ(rows.size(), 1u);
  const auto* message = rows[0].get_if<AdapterEvent::Message>();
  ASSERT_TRUE(message);
  EXPECT_NE(message->row.id, "id");
  EXPECT_EQ(std::get<core::TextContent>(message->row.content).text, "tail");
  EXPECT_TRUE(adapter_.take_streaming_rows().empty());
}

TEST_F(CodexParserTest, ResponsesCompleteSteersAndTitleRequests) {
  auto [sender, receiver] = core::oneshot<SteerAck>();
  adapter_.state().pending_acks->with([&](auto& acks) { acks.emplace("7", std::move(sender)); });
  EXPECT_TRUE(parse({{"id", "7"}, {"result", json::object()}}).is<AdapterEvent::Ignored>());
  auto ack = receiver.try_recv();
  ASSERT_TRUE(ack);
  EXPECT_TRUE(*ack);

  auto [failing, failed] = core::oneshot<SteerAck>();
  adapter_.state().pending_acks->with([&](auto& acks) { acks.emplace("8", std::move(failing)); });
  parse({{"id", 8}, {"error", {{"code", -1}, {"message", "turn already ended"}}}});
  auto refused = failed.try_recv();
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().display(), "Protocol error: turn already ended");

  adapter_.state().title_set_requests.set({"9"});
  EXPECT_TRUE(parse({{"id", 9}, {"result", json::object()}}).is<AdapterEvent::Ignored>());
  EXPECT_TRUE(adapter_.state().title_set_requests.get().empty());
  // A null id is a notification, not a response.
  EXPECT_TRUE(parse({{"id", nullptr}, {"method", "thread/started"}}).is<AdapterEvent::Ignored>());
}

TEST_F(CodexParserTest, TheRootTurnCompletesWithItsRecordAndAChildTurnWithAHiddenRow) {
  adapter_.state().root_thread_id.set("root");
  start_turn("t1");
  adapter_.state().stream_text.set("partial");
  adapter_.state().title_completion_pending.set(true);
  notify("thread/tokenUsage/updated",
         {{"threadId", "root"},
          {"turnId", "t1"},
          {"tokenUsage", {{"total", {{"totalTokens", 120}}}, {"modelContextWindow", 1000}}}});
  // Child and skewed frames leave the turn alone.
  auto child =
      notify("turn/completed", {{"threadId", "child"}, {"turn", {{"id", "c1"}, {"status", "completed"}}}});
  const auto* lifecycle = child.get_if<AdapterEvent::Message>();
  ASSERT_TRUE(lifecycle);
  EXPECT_EQ(*lifecycle->row.metadata->at("codex_row_kind"), "subagent_lifecycle");
  EXPECT_EQ(*lifecycle->row.metadata->at("subagent_status"), "succeeded");
  EXPECT_TRUE(notify("turn/completed", {{"turn", {{"id", "t1"}}}}).is<AdapterEvent::Ignored>());
  EXPECT_EQ(adapter_.state().active_turn_id.get(), "t1");

  auto done =
      notify("turn/completed",
             {{"threadId", "root"}, {"turn", {{"id", "t1"}, {"status", "completed"}, {"durationMs", 900}}}});
  const auto* complete = done.get_if<AdapterEvent::TurnComplete>();
  ASSERT_TRUE(complete);
  ASSERT_TRUE(complete->completion);
  const json& record = **complete->completion;
  EXPECT_EQ(record["turn_status"], "completed");
  EXPECT_EQ(record["duration_ms"], 900);
  EXPECT_EQ(record["usage"], (json{{"total_tokens", 120}}));
  EXPECT_EQ(record["turn_usage"], (json{{"total_tokens", 120}}));
  EXPECT_EQ(record["normalized_usage"]["semantics"], "cumulative");
  EXPECT_EQ(record["normalized_usage"]["model_context_window"], 1000);
  EXPECT_FALSE(adapter_.streaming_snapshot());
  EXPECT_FALSE(adapter_.state().title_completion_pending.get());
  EXPECT_FALSE(adapter_.state().active_turn_id.get());
  EXPECT_TRUE(adapter_.state().finished_turns.get().contains("t1"));
}

TEST_F(CodexParserTest, TurnStartsFollowTheThreadRules) {
  // Before the root thread is known a frame without a thread is ours.
  EXPECT_TRUE(notify("turn/started", {{"turn", {{"id", "t0"}}}}).is<AdapterEvent::TurnStarted>());
  adapter_.state().root_thread_id.set("root");
  EXPECT_TRUE(notify("turn/started", {{"turn", {{"id", "t1"}}}}).is<AdapterEvent::Ignored>());
  EXPECT_TRUE(
      notify("turn/started", {{"threadId", "child"}, {"turn", {{"id", "t2"}}}}).is<AdapterEvent::Ignored>());
  EXPECT_EQ(adapter_.state().active_turn_id.get(), "t0");
  adapter_.state().baseline_thread.set("root");
  auto started = notify("turn/started", {{"threadId", "root"}, {"turnId", "t3"}});
  EXPECT_EQ(started.get_if<AdapterEvent::TurnStarted>()->turn_id, "t3");
  EXPECT_FALSE(adapter_.state().baseline_thread.get());
}

TEST_F(CodexParserTest, ThreadNamesOnlyFromTheRootThread) {
  EXPECT_TRUE(
      notify("thread/name/updated", {{"threadId", "root"}, {"threadName", "x"}}).is<AdapterEvent::Ignored>());
  adapter_.state().root_thread_id.set("root");
  auto named = notify("thread/name/updated", {{"threadId", "root"}, {"threadName", "Fix it"}});
  const auto* info = named.get_if<AdapterEvent::SessionInfoUpdated>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Fix it");
  EXPECT_FALSE(info->from_title_tool);
  EXPECT_TRUE(notify("thread/name/updated", {{"threadId", "other"}, {"threadName", "y"}})
                  .is<AdapterEvent::Ignored>());
}

TEST_F(CodexParserTest, McpStatusesAreNormalisedAndListedByName) {
  EXPECT_TRUE(notify("mcpServer/startupStatus/updated", {{"name", "tavrin_internal"}, {"status", "ready"}})
                  .is<AdapterEvent::Ignored>());
  notify("mcpServer/startupStatus/updated", {{"name", "zeta"}, {"status", "starting"}});
  auto status = notify("mcpServer/startupStatus/updated", {{"name", "alpha"}, {"status", "ready"}});
  EXPECT_EQ(status.get_if<AdapterEvent::McpServersStatus>()->servers,
            (std::vector<McpServerStatus>{{"alpha", "connected"}, {"zeta", "pending"}}));
}

TEST_F(CodexParserTest, ApprovalRequestsAreRememberedAndNamed) {
  auto request = parse({{"jsonrpc", "2.0"},
                        {"id", 7},
                        {"method", "item/commandExecution/requestApproval"},
                        {"params", {{"command", "rm -rf build"}, {"threadId", "root"}}}});
  const auto* permission = request.get_if<AdapterEvent::PermissionRequest>();
  ASSERT_TRUE(permission);
  EXPECT_EQ(permission->request_id, "7");
  EXPECT_EQ(permission->tool_name, "commandExecution");
  EXPECT_EQ(permission->description, "rm -rf build");
  EXPECT_EQ((*permission->details)->at("threadId"), "root");
  EXPECT_EQ(adapter_.state().pending_server_requests.get().at("7"), "item/commandExecution/requestApproval");

  auto other = parse({{"id", "abc"}, {"method", "item/fileChange/other"}, {"params", json::object()}});
  EXPECT_EQ(other.get_if<AdapterEvent::PermissionRequest>()->tool_name, "item/fileChange/other");
  EXPECT_EQ(other.get_if<AdapterEvent::PermissionRequest>()->request_id, "\"abc\"");
  EXPECT_EQ(other.get_if<AdapterEvent::PermissionRequest>()->description, "Codex is requesting approval");

  auto resolved = notify("serverRequest/resolved", {{"requestId", "abc"}});
  EXPECT_EQ(resolved.get_if<AdapterEvent::RequestCancelled>()->request_id, "\"abc\"");
}

TEST_F(CodexParserTest, UserInputRequestsBecomeQuestions) {
  auto question = parse(
      {{"id", 11},
       {"method", "item/tool/requestUserInput"},
       {"params",
        {{"questions",
          {{{"id", "q1"},
            {"header", "H"},
            {"question", "Which?"},
            {"options", {{{"label", "A"}, {"description", "a"}}}}},
           {{"id", "q2"}, {"header", ""}, {"question", "Free?"}, {"isOther", false}, {"isSecret", true}}}},
         {"autoResolutionMs", 0}}}});
  const auto* request = question.get_if<AdapterEvent::QuestionRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_id, "11");
  ASSERT_EQ(request->questions.size(), 2u);
  EXPECT_FALSE(request->questions[0].is_other);
  EXPECT_TRUE(request->questions[1].is_other);
  EXPECT_TRUE(request->questions[1].is_secret);
  EXPECT_EQ(request->auto_resolution_ms, 0u);

  auto broken = adapter_.parse_line(
      json{{"id", 12}, {"method", "item/tool/requestUserInput"}, {"params", {{"questions", json::array()}}}}
          .dump());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "Protocol error: Codex user-input request contained no questions");
}

TEST_F(CodexParserTest, ItemsBecomeRowsStampedWithTheirThreadAndTurn) {
  adapter_.state().root_thread_id.set("root");
  start_turn("t1");
  adapter_.state().stream_text.set("streamed");
  adapter_.state().stream_message_id.set("m");
  auto final_text =
      notify("item/completed", {{"threadId", "root"},
                                {"turnId", "t1"},
                                {"item", {{"type", "agentMessage"}, {"id", "i1"}, {"text", "Done."}}}});
  const auto* row = final_text.get_if<AdapterEvent::Message>();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->row.type, core::RowType::Assistant);
  EXPECT_EQ(*row->row.metadata->at("codex_thread_id"), "root");
  EXPECT_EQ(*row->row.metadata->at("codex_turn_id"), "t1");
  EXPECT_FALSE(row->row.metadata->contains("codex_out_of_turn"));
  // A final assistant row replaces the streamed text.
  EXPECT_FALSE(adapter_.streaming_snapshot());

  auto child =
      notify("item/started", {{"threadId", "child"},
                              {"turnId", "c1"},
                              {"item", {{"type", "commandExecution"}, {"id", "cmd"}, {"command", "ls"}}}});
  EXPECT_EQ(*child.get_if<AdapterEvent::Message>()->row.metadata->at("codex_child_thread_id"), "child");

  auto late = notify("item/completed", {{"threadId", "root"},
                                        {"turnId", "t0"},
                                        {"item", {{"type", "reasoning"}, {"id", "r"}, {"text", "hmm"}}}});
  EXPECT_EQ(*late.get_if<AdapterEvent::Message>()->row.metadata->at("codex_out_of_turn"), true);

  auto plan = notify(
      "item/completed",
      {{"threadId", "root"}, {"turnId", "t1"}, {"item", {{"type", "plan"}, {"id", "p1"}, {"text", "1. a"}}}});
  const auto* proposed = plan.get_if<AdapterEvent::PlanProposed>();
  ASSERT_TRUE(proposed);
  EXPECT_EQ(proposed->plan_id, "p1");
}

TEST_F(CodexParserTest, ErrorsBecomeRowsAndRetriesWarnings) {
  auto retry = notify("error", {{"error", {{"message", "rate limited"}}}, {"willRetry", true}});
  const auto& retry_row = retry.get_if<AdapterEvent::Message>()->row;
  EXPECT_EQ(retry_row.type, core::RowType::System);
  EXPECT_EQ(std::get<core::SystemContent>(retry_row.content).text,
            "Codex is retrying after an error: rate limited");
  EXPECT_EQ(std::get<core::SystemContent>(retry_row.content).level, core::SystemLevel::Warning);

  const std::string wrapped = R"({"error":{"message":"Overloaded","type":"server_error"},"status":503})";
  auto final_error = notify("error", {{"message", wrapped}});
  const auto& error_row = final_error.get_if<AdapterEvent::Message>()->row;
  const auto& content = std::get<core::ErrorContent>(error_row.content);
  EXPECT_EQ(content.message, "Overloaded");
  EXPECT_EQ(content.code, "503 server_error");
  EXPECT_TRUE(content.recoverable);
  EXPECT_EQ(*error_row.metadata->at("raw_error"), wrapped);
}

TEST_F(CodexParserTest, TheTitleToolReportsItsTitleOnceOnTheRootThread) {
  adapter_.state().root_thread_id.set("root");
  const auto title_call = [](std::string method, std::string thread, std::string status) {
    return json{{"method", std::move(method)},
                {"params",
                 {{"threadId", std::move(thread)},
                  {"item",
                   {{"type", "mcpToolCall"},
                    {"server", "tavrin_internal"},
                    {"tool", "tv_set_session_title"},
                    {"status", std::move(status)},
                    {"result", {{"structuredContent", {{"title", "  Fix   the\tparser "}}}}}}}}}};
  };
  EXPECT_TRUE(parse(title_call("item/started", "root", "inProgress")).is<AdapterEvent::Ignored>());
  EXPECT_TRUE(parse(title_call("item/completed", "root", "completed")).is<AdapterEvent::Ignored>());
  adapter_.state().title_completion_pending.set(true);
  EXPECT_TRUE(parse(title_call("item/completed", "other", "completed")).is<AdapterEvent::Ignored>());
  EXPECT_TRUE(parse(title_call("item/completed", "root", "declined")).is<AdapterEvent::Ignored>());
  auto titled = parse(title_call("item/completed", "root", "completed"));
  const auto* info = titled.get_if<AdapterEvent::SessionInfoUpdated>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Fix the parser");
  EXPECT_TRUE(info->from_title_tool);
  EXPECT_FALSE(adapter_.state().title_completion_pending.get());
}

TEST_F(CodexParserTest, TokenUsageKeepsBaselinesAndDropsRepeats) {
  adapter_.state().baseline_thread.set("root");
  adapter_.state().baseline_threads.set({"root"});
  // Without a turn id nothing is recorded.
  notify("thread/tokenUsage/updated",
         {{"threadId", "root"}, {"tokenUsage", {{"total", {{"totalTokens", 1}}}}}});
  EXPECT_EQ(adapter_.state().baseline_thread.get(), "root");
  notify("thread/tokenUsage/updated",
         {{"threadId", "root"}, {"turnId", "old"}, {"tokenUsage", {{"total", {{"totalTokens", 100}}}}}});
  EXPECT_FALSE(adapter_.state().baseline_thread.get());
  EXPECT_TRUE(adapter_.state().baseline_threads.get().empty());
  EXPECT_EQ(adapter_.state().baseline_usage.get().at("root").total_tokens, 100u);
  EXPECT_EQ(adapter_.state().usage_cache.get().size(), 1u);
}

TEST_F(CodexParserTest, EventStreamLinesGoThroughTheFallbackReader) {
  auto command = adapter_.parse_line(
      R"({"type":"item.completed","item":{"id":"c","type":"command_execution","command":"make","exit_code":2}})");
  ASSERT_TRUE(command);
  const auto& result =
      std::get<core::ToolResultContent>(command->front().get_if<AdapterEvent::Message>()->row.content);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.output, "$ make");
  EXPECT_EQ(result.error, "Command exited with code 2");
  auto done = adapter_.parse_line(R"({"type":"turn.completed","usage":{"input_tokens":5}})");
  ASSERT_TRUE(done->front().is<AdapterEvent::TurnComplete>());
  auto not_json = adapter_.parse_line("plain text");
  EXPECT_EQ(std::get<core::SystemContent>(not_json->front().get_if<AdapterEvent::Message>()->row.content)
                .text.rfind("Malformed agent output: ", 0),
            0u);
}

TEST(CodexAdapterOperations, IdentityModesAndDefaults) {
  CodexAdapter adapter;
  EXPECT_EQ(adapter.id(), "codex");
  EXPECT_EQ(adapter.display_name(), "Codex");
  EXPECT_EQ(adapter.permission_modes(), (std::vector<std::string>{"default", "auto-review", "full-access"}));
  EXPECT_TRUE(adapter.is_bypass_mode("full-access"));
  EXPECT_FALSE(adapter.is_bypass_mode("FULL-ACCESS"));
  EXPECT_FALSE(adapter.is_bypass_mode("full-access "));
  EXPECT_FALSE(adapter.current_model());
  EXPECT_TRUE(adapter.set_thinking_budget(4096));
}

}  // namespace
}  // namespace tavrin::adapters::codex

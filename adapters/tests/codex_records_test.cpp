#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/codex/codex_incoming.hpp"
#include "adapters/codex/codex_records.hpp"
#include "adapters/codex/event_lines.hpp"
#include "adapters/codex/server_requests.hpp"
#include "adapters/codex/turn_records.hpp"

namespace tavrin::adapters::codex {
namespace {

using core::RowType;
using nlohmann::json;

core::SessionRow row_of(const CodexItemOutcome& outcome) {
  return std::get<core::SessionRow>(outcome);
}

template <class T>
T content(const CodexItemOutcome& outcome) {
  return std::get<T>(std::get<core::SessionRow>(outcome).content);
}

TEST(CodexRecords, ErrorTextsUnwrapProviderDocuments) {
  EXPECT_EQ(
      unwrap_codex_error_text(R"( {"error":{"message":"Too big","type":"invalid_request"},"status":400} )"),
      (UnwrappedError{"Too big", "400 invalid_request"}));
  EXPECT_EQ(unwrap_codex_error_text(R"({"error":{"message":"x"},"status":"busy"})"),
            (UnwrappedError{"x", "busy"}));
  EXPECT_EQ(unwrap_codex_error_text(R"({"error":{"message":"x","type":"t"}})"), (UnwrappedError{"x", "t"}));
  EXPECT_EQ(unwrap_codex_error_text(R"({"error":{"message":""}})"),
            (UnwrappedError{R"({"error":{"message":""}})", std::nullopt}));
  EXPECT_EQ(unwrap_codex_error_text("plain"), (UnwrappedError{"plain", std::nullopt}));
}

TEST(CodexRecords, RateLimitWindowsOfTheCodexBucket) {
  auto snapshot = read_codex_rate_limits(
      {{"limitId", "codex"},
       {"primary", {{"usedPercent", 42}, {"windowDurationMins", 300}, {"resetsAt", 1700000000}}},
       {"secondary", {{"windowDurationMins", 10080}}},
       {"planType", "pro"}});
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->windows.size(), 1u);
  EXPECT_EQ(snapshot->windows[0].id, "codex");
  EXPECT_EQ(snapshot->windows[0].used_percent, 42.0);
  EXPECT_EQ(snapshot->windows[0].window_minutes, 300u);
  EXPECT_EQ(snapshot->windows[0].resets_at_ms, 1700000000000u);
  EXPECT_EQ(snapshot->plan_type, "pro");
  EXPECT_FALSE(read_codex_rate_limits({{"limit_id", "other"}}));
  EXPECT_TRUE(read_codex_rate_limits({{"limit_id", 7}, {"primary", {{"used_percent", 1.5}}}}));
  auto odd =
      read_codex_rate_limits({{"primary", {{"used_percent", 1}, {"window_minutes", -1}, {"resets_at", 1.5}}},
                              {"secondary", {{"used_percent", 2}, {"window_minutes", 4294967296LL}}}});
  ASSERT_EQ(odd->windows.size(), 2u);
  EXPECT_FALSE(odd->windows[0].window_minutes);
  EXPECT_FALSE(odd->windows[0].resets_at_ms);
  EXPECT_EQ(odd->windows[1].id, "codex:secondary");
  EXPECT_FALSE(odd->windows[1].window_minutes);
}

TEST(CodexRecords, TokenUsageReadsEitherKeyNameButNotBoth) {
  auto usage = read_codex_token_usage({{"total", {{"total_tokens", 10}, {"inputTokens", 4}}},
                                       {"last", json::array({5, 2})},
                                       {"modelContextWindow", 1000},
                                       {"model_context_window", 5}});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->total->total_tokens, 10u);
  EXPECT_EQ(usage->total->input_tokens, 4u);
  EXPECT_EQ(usage->last->total_tokens, 5u);
  EXPECT_EQ(usage->last->input_tokens, 2u);
  EXPECT_EQ(usage->model_context_window, 1000u);
  EXPECT_FALSE(read_codex_token_usage({{"total", {{"total_tokens", 1}, {"totalTokens", 1}}}}));
  EXPECT_FALSE(read_codex_token_usage({{"total", {{"total_tokens", -1}}}}));
  EXPECT_FALSE(read_codex_token_usage({{"total", json::array({1, 2, 3, 4, 5, 6})}}));
  EXPECT_EQ(codex_usage_json(CodexUsageCounters{7, std::nullopt, std::nullopt, 2, std::nullopt}),
            (json{{"output_tokens", 2}, {"total_tokens", 7}}));
}

TEST(CodexRecords, PlanSnapshotsGiveStepsStableIds) {
  auto row = build_codex_plan_snapshot_row(json::array({{{"step", "Write tests"}, {"status", "pending"}},
                                                        {{"step", "Write tests"}, {"status", "completed"}}}),
                                           std::string("why"), std::string("th"), std::nullopt);
  EXPECT_EQ(std::get<core::SystemContent>(row.content).text, "Codex plan updated (2 steps)");
  const json plan = *row.metadata->at("codex_plan");
  ASSERT_EQ(plan.size(), 2u);
  const std::string id = plan[0]["id"];
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(plan[1]["id"], id + "-1");
  EXPECT_EQ(*row.metadata->at("transcript_hidden"), true);
  EXPECT_EQ(*row.metadata->at("codex_row_kind"), "plan_snapshot");
  EXPECT_EQ(*row.metadata->at("codex_plan_explanation"), "why");
  EXPECT_EQ(*row.metadata->at("codex_thread_id"), "th");
  EXPECT_FALSE(row.metadata->contains("codex_turn_id"));
}

TEST(CodexRecords, CommandItemsAndTheirFailures) {
  const json started = {{"item", {{"type", "commandExecution"}, {"id", "c"}}}};
  const auto use = content<core::ToolUseContent>(read_codex_item(started, false));
  EXPECT_EQ(*use.input.at("command"), "unknown command");

  struct Case {
    json item;
    bool success;
    std::string output;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{{"command", "ls"}}, true, "$ ls", std::nullopt},
      {{{"command", "ls"}, {"exitCode", 2}, {"aggregatedOutput", "   "}},
       false,
       "$ ls\n   ",
       "Command exited with code 2"},
      {{{"command", "ls"}, {"exitCode", 2}, {"aggregatedOutput", "boom"}}, false, "$ ls\nboom", "boom"},
      {{{"command", "ls"}, {"status", "declined"}}, false, "$ ls", "Command was declined"},
      {{{"command", "ls"}, {"status", "failed"}}, false, "$ ls", "Command failed"},
      {{{"command", "ls"}, {"exitCode", 1.5}, {"exit_code", 3}}, false, "$ ls", "Command exited with code 3"},
      {{{"command", "ls"}, {"aggregatedOutput", ""}, {"output", "x"}}, true, "$ ls\nx", std::nullopt},
      {{{"command", "ls"}, {"error", {{"code", 1}}}}, false, "$ ls", R"({"code":1})"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.item.dump());
    c.item["type"] = "commandExecution";
    c.item["id"] = "c";
    const auto result = content<core::ToolResultContent>(read_codex_item({{"item", c.item}}, true));
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(CodexRecords, FileChangeAndMcpItems) {
  const json change = {
      {"type", "fileChange"}, {"id", "f"}, {"changes", {{{"path", "a.rs"}, {"diff", "+x"}}}}};
  const auto started = content<core::ToolUseContent>(read_codex_item({{"item", change}}, false));
  EXPECT_EQ(*started.input.at("file_path"), "a.rs");
  EXPECT_EQ(*started.input.at("diff"), "+x");
  json failed = change;
  failed["status"] = "failed";
  const auto done = content<core::ToolResultContent>(read_codex_item({{"item", failed}}, true));
  EXPECT_FALSE(done.success);
  EXPECT_EQ(done.output, "Applied changes to a.rs");
  EXPECT_FALSE(done.error);

  const json call = {{"type", "mcpToolCall"}, {"id", "m"}, {"tool", "search"}, {"arguments", R"({"q":"x"})"}};
  const auto use = content<core::ToolUseContent>(read_codex_item({{"item", call}}, false));
  EXPECT_EQ(use.tool_name, "search");
  EXPECT_EQ(*use.input.at("q"), "x");
  json answered = call;
  answered["result"] = {
      {"content",
       {{{"type", "text"}, {"text", "a"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "b"}}}}};
  const auto ok = content<core::ToolResultContent>(read_codex_item({{"item", answered}}, true));
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.output, "a\nb");
  json erroring = call;
  erroring["result"] = {{"isError", true}, {"content", json::array()}};
  const auto bad = content<core::ToolResultContent>(read_codex_item({{"item", erroring}}, true));
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.error, R"({"content":[],"isError":true})");
  json not_error = call;
  not_error["result"] = {{"isError", false}, {"is_error", true}, {"content", "fine"}};
  EXPECT_TRUE(std::get<core::ToolResultContent>(row_of(read_codex_item({{"item", not_error}}, true)).content)
                  .success);
}

TEST(CodexRecords, HiddenRowsForCompactionsSubAgentsAndCollaboration) {
  auto sub = row_of(read_codex_item(
      {{"threadId", "root"},
       {"item",
        {{"type", "subAgentActivity"}, {"id", "s"}, {"agentPath", "a/worker//"}, {"kind", "completed"}}}},
      true));
  EXPECT_EQ(std::get<core::SystemContent>(sub.content).text, "Codex subagent started: worker");
  const json subagent = *sub.metadata->at("codex_subagent");
  EXPECT_EQ(subagent["status"], "succeeded");
  EXPECT_EQ(subagent["parent_thread_id"], "root");

  auto collab = row_of(read_codex_item(
      {{"item",
        {{"type", "collabAgentToolCall"},
         {"id", "k"},
         {"status", "inProgress"},
         {"receiverThreadIds", {1, "t2"}},
         {"agentsStates", {{"a1", {{"status", "inProgress"}, {"message", "hi"}}}, {"a2", 3}}}}}},
      true));
  const json details = *collab.metadata->at("codex_collab");
  EXPECT_EQ(details["status"], "running");
  EXPECT_EQ(details["receiver_thread_ids"], json::array({"t2"}));
  EXPECT_EQ(details["agents"]["a1"], (json{{"status", "running"}, {"message", "hi"}}));
  EXPECT_EQ(details["agents"]["a2"], (json{{"status", ""}}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      read_codex_item({{"item", {{"type", "plan"}, {"text", "x"}}}}, false)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      read_codex_item({{"item", {{"type", "agentMessage"}, {"text", ""}}}}, true)));
}

TEST(CodexClassification, MessagesAreClassifiedByTheirShape) {
  const auto kind_of = [](const json& message) {
    return classify_codex_value(message).value().value.index();
  };
  EXPECT_EQ(kind_of({{"id", 1}, {"method", "item/tool/requestUserInput"}}), 3u);
  EXPECT_EQ(kind_of({{"id", "x"}, {"method", "item/fileChange/requestApproval"}}), 2u);
  EXPECT_EQ(kind_of({{"id", 1}, {"result", {}}}), 1u);
  EXPECT_EQ(kind_of({{"id", nullptr}}), 14u);
  EXPECT_EQ(kind_of({{"type", "item.completed"}}), 14u);
  EXPECT_EQ(kind_of({{"method", "codex/event/anything"}}), 14u);

  auto error = classify_codex_value({{"method", "error"}});
  const auto& agent_error = std::get<CodexIncoming::AgentError>(error->value);
  EXPECT_EQ(agent_error.message, "Codex reported an error");
  EXPECT_FALSE(agent_error.raw_message);
  EXPECT_FALSE(std::get<CodexIncoming::AgentError>(
                   classify_codex_value({{"method", "error"}, {"params", {{"willRetry", "true"}}}})->value)
                   .will_retry);
  EXPECT_EQ(
      std::get<CodexIncoming::TurnStarted>(
          classify_codex_value({{"method", "turn/started"}, {"params", {{"turn", {{"id", ""}}}}}})->value)
          .turn_id,
      "");
  EXPECT_EQ(std::get<CodexIncoming::TurnStarted>(
                classify_codex_value({{"method", "turn/started"}, {"params", {{"turn_id", "t9"}}}})->value)
                .turn_id,
            "t9");
  EXPECT_EQ(classify_codex_value({{"method", "thread/name/updated"}, {"params", {{"threadId", ""}}}})
                .error()
                .display(),
            "Protocol error: Codex thread/name/updated missing threadId");
  EXPECT_FALSE(std::get<CodexIncoming::ThreadNameUpdated>(
                   classify_codex_value({{"method", "thread/name/updated"},
                                         {"params", {{"threadId", "t"}, {"threadName", 3}}}})
                       ->value)
                   .name);
  EXPECT_TRUE(
      std::get<CodexIncoming::ServerRequestResolved>(
          classify_codex_value({{"method", "serverRequest/resolved"}, {"params", {{"requestId", nullptr}}}})
              ->value)
          .request_id->is_null());
  EXPECT_EQ(classify_codex_value({{"method", "serverRequest/resolved"}}).error().display(),
            "Protocol error: Codex serverRequest/resolved missing requestId");
  EXPECT_EQ(
      std::get<CodexIncoming::McpServerStatus>(
          classify_codex_value({{"method", "mcpServer/startupStatus/updated"}, {"params", {{"name", "gh"}}}})
              ->value)
          .status,
      "pending");
  EXPECT_FALSE(
      std::get<CodexIncoming::ModelRerouted>(
          classify_codex_value({{"method", "model/rerouted"}, {"params", {{"fromModel", ""}}}})->value)
          .from_model);
  EXPECT_EQ(classify_codex_message("not json").error().kind, AdapterError::Kind::Json);
  EXPECT_EQ(classify_codex_message("[1]").error().kind, AdapterError::Kind::Json);
}

TEST(CodexServerRequests, IdsAndUserInputParams) {
  auto with = [](json message) { return core::JsonRpcIncoming::from_value(message).value(); };
  EXPECT_EQ(server_request_id_text(with({{"id", 7}})).value(), "7");
  EXPECT_EQ(server_request_id_text(with({{"id", "abc"}})).value(), "\"abc\"");
  EXPECT_EQ(server_request_id_text(with(json::object())).error().display(),
            "Protocol error: Codex server request missing id");
  EXPECT_EQ(read_user_input_request(with({{"id", 1}})).error().display(),
            "Protocol error: Codex user-input request missing params");
  EXPECT_EQ(read_user_input_request(
                with({{"id", 1}, {"params", {{"questions", {{{"id", "q"}, {"question", "?"}}}}}}}))
                .error()
                .display(),
            "Protocol error: Invalid Codex user-input request: missing field `header`");
  EXPECT_EQ(read_user_input_request(with({{"id", 1},
                                          {"params",
                                           {{"questions", {{{"id", "q"}, {"header", ""}, {"question", "?"}}}},
                                            {"autoResolutionMs", -3}}}}))
                .error()
                .kind,
            AdapterError::Kind::Protocol);
  auto positional = read_user_input_request(
      with({{"id", 1}, {"params", json::array({json::array({json::array({"q", "h", "?"})})})}}));
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->questions[0].id, "q");

  CodexState state;
  remember_request_method(state, "7", "first");
  remember_request_method(state, "7", "second");
  EXPECT_EQ(state.pending_server_requests.get(), (std::map<std::string, std::string>{{"7", "second"}}));
}

TEST(CodexTurnRecords, TitlesAreSanitised) {
  const std::string sixty(60, 'a');
  const std::string fifty_nine(59, 'a');
  const std::string seventy = std::string(54, 'a') + " " + std::string(15, 'b');
  EXPECT_FALSE(sanitize_session_title(" \n\t "));
  EXPECT_FALSE(sanitize_session_title("bell\x07"));
  EXPECT_EQ(sanitize_session_title("  Fix \t the\nbug "), "Fix the bug");
  EXPECT_EQ(sanitize_session_title(sixty), std::string(59, 'a') + "…");
  EXPECT_EQ(sanitize_session_title(fifty_nine), fifty_nine);
  EXPECT_EQ(sanitize_session_title(seventy), std::string(54, 'a') + "…");
}

TEST(CodexTurnRecords, OutOfTurnRowsAndStamps) {
  CodexState state;
  EXPECT_FALSE(is_out_of_turn(state, std::nullopt));
  EXPECT_FALSE(is_out_of_turn(state, "t9"));
  state.resumed.set(true);
  EXPECT_TRUE(is_out_of_turn(state, "t9"));
  state.active_turn_id.set("t1");
  EXPECT_FALSE(is_out_of_turn(state, "t1"));
  EXPECT_TRUE(is_out_of_turn(state, "t2"));
  state.active_turn_id.set(std::nullopt);
  state.resumed.set(false);
  state.finished_turns.set({"t1"});
  EXPECT_TRUE(is_out_of_turn(state, "t1"));

  auto row = core::SessionRow::make(RowType::Assistant, core::TextContent{"x", std::nullopt});
  stamp_codex_turn(row, std::nullopt, std::string(""), false);
  EXPECT_FALSE(row.metadata);
  stamp_codex_turn(row, std::string("th"), std::string("tu"), true);
  EXPECT_EQ(row.metadata->size(), 3u);
}

TEST(CodexTurnRecords, TurnUsageIsMeasuredFromTheThreadsBaseline) {
  CodexState state;
  CodexTokenUsage usage;
  usage.total = CodexUsageCounters{80, 50, std::nullopt, 30, std::nullopt};
  state.usage_cache.set({{{"th", "t1"}, usage}});
  state.baseline_usage.set({{"th", CodexUsageCounters{100, 40, std::nullopt, std::nullopt, std::nullopt}}});
  CodexTurnRecord turn;
  turn.id = "t1";
  auto record = build_turn_completion_record(state, std::string("th"), turn);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["turn_usage"],
            (json{{"input_tokens", 10}, {"output_tokens", 30}, {"total_tokens", 0}}));
  EXPECT_EQ(state.baseline_usage.get().at("th").total_tokens, 80u);
  // The usage was consumed: a second completion has none, and an empty record is none.
  EXPECT_FALSE(build_turn_completion_record(state, std::string("th"), turn));
}

TEST(CodexTurnRecords, TitleToolItemsOfBothForms) {
  const json exec = {
      {"type", "item.started"},
      {"item", {{"type", "mcp_tool_call"}, {"server", "tavrin_internal"}, {"tool", "tv_set_session_title"}}}};
  EXPECT_TRUE(std::holds_alternative<TitleToolEvent::Started>(read_title_tool_value(exec).value));
  const json other = {
      {"type", "item.started"},
      {"item", {{"type", "mcp_tool_call"}, {"server", "tavrin"}, {"tool", "tv_set_session_title"}}}};
  EXPECT_TRUE(std::holds_alternative<TitleToolEvent::NotTitleTool>(read_title_tool_value(other).value));
  const json inside_text = {
      {"method", "item/completed"},
      {"params",
       {{"threadId", "th"},
        {"item",
         {{"type", "mcpToolCall"},
          {"serverName", "tavrin_internal"},
          {"toolName", "tv_set_session_title"},
          {"result", {{"content", {{{"type", "text"}, {"text", R"({"title":"From text"})"}}}}}}}}}}};
  auto completed = std::get<TitleToolEvent::Completed>(read_title_tool_value(inside_text).value);
  EXPECT_EQ(completed.title, "From text");
  EXPECT_EQ(completed.thread_id, "th");
  EXPECT_TRUE(completed.succeeded);
}

TEST(CodexEventLines, TheEventStreamFormBecomesRows) {
  EXPECT_FALSE(read_codex_fallback_line("   "));
  EXPECT_FALSE(read_codex_fallback_line(R"({"id":3,"result":{}})"));
  EXPECT_FALSE(read_codex_fallback_line(R"({"type":"agent","data":{"method":1}})"));
  auto started = read_codex_fallback_line(
      R"({"type":"item.started","item":{"id":"c1","type":"command_execution","command":"make"}})");
  EXPECT_EQ(std::get<core::ToolUseContent>(started->content).tool_name, "CommandExecution");
  auto ok = read_codex_fallback_line(
      R"({"type":"item.completed","item":{"id":"c1","type":"command_execution","command":"make","exit_code":0,"status":"completed"}})");
  const auto& result = std::get<core::ToolResultContent>(ok->content);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.tool_id, "c1");
  EXPECT_FALSE(result.error);
  auto file = read_codex_fallback_line(R"({"type":"item.started","item":{"type":"file_change"}})");
  EXPECT_EQ(*std::get<core::ToolUseContent>(file->content).input.at("file_path"), "unknown");
  EXPECT_EQ(
      std::get<core::SystemContent>(
          read_codex_fallback_line(R"({"type":"item.completed","item":{"type":"plan_update","text":""}})")
              ->content)
          .text,
      "");
  EXPECT_EQ(
      std::get<core::SystemContent>(
          read_codex_fallback_line(R"({"type":"item.completed","item":{"type":"plan_update"}})")->content)
          .text,
      "Plan updated");
  EXPECT_FALSE(
      read_codex_fallback_line(R"({"type":"item.completed","item":{"type":"agent_message","text":""}})"));
  auto unknown_item = read_codex_fallback_line(R"({"type":"item.completed","item":{"type":"hologram"}})");
  EXPECT_EQ(std::get<core::SystemContent>(unknown_item->content).text, "Unknown Codex item type: hologram");
  EXPECT_FALSE(read_codex_fallback_line(R"({"type":"weather.changed"})"));
  auto failed = read_codex_fallback_line(R"({"type":"turn.failed","error":{"message":5},"message":"top"})");
  EXPECT_EQ(std::get<core::ErrorContent>(failed->content).message, "top");
  EXPECT_EQ(std::get<core::ErrorContent>(failed->content).code, "turn_failed");
  auto missing_type = read_codex_fallback_line(R"({"item":{}})");
  EXPECT_EQ(std::get<core::SystemContent>(missing_type->content).level, core::SystemLevel::Warning);
  auto done = read_codex_fallback_line(
      R"({"type":"turn.completed","usage":{"input_tokens":3,"cachedInputTokens":1}})");
  EXPECT_EQ(done->type, RowType::TurnComplete);
  EXPECT_EQ((*done->metadata->at("normalized_usage"))["cached_input_tokens"], 1);
}

TEST(CodexEventLines, AnEventMustNameItsTypeOnceAsText) {
  struct Case {
    std::string line;
    /// The start of the warning row's text; empty when the line is an event.
    std::string refused;
  };
  const std::vector<Case> cases = {
      {R"({"type":"item.completed","type":"item.completed","item":{"type":"agent_message","text":"x"}})",
       "Malformed agent output: duplicate field `type` at line 1 column "},
      {R"({"type":"error","message":"m","type":"turn.failed"})",
       "Malformed agent output: duplicate field `type` at line 1 column "},
      {R"({"item":{"type":"agent_message","text":"x"}})", "Malformed agent output: missing field `type`"},
      {R"({"type":7})", "Malformed agent output: invalid type: integer `7`, expected a string"},
      {R"({"type":null})", "Malformed agent output: invalid type: null, expected a string"},
      {R"("item.completed")", "Malformed agent output: missing field `type`"},
      // Repeated keys inside the event's members are the members' business.
      {R"({"type":"item.completed","item":{"type":"reasoning","type":"agent_message","text":"x"}})", ""},
      {R"({"item":{"type":"agent_message","text":"x"},"type":"item.completed"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto row = read_codex_fallback_line(c.line);
    ASSERT_TRUE(row);
    if (c.refused.empty()) {
      EXPECT_EQ(row->type, RowType::Assistant);
      EXPECT_EQ(std::get<core::TextContent>(row->content).text, "x");
      continue;
    }
    ASSERT_EQ(row->type, RowType::System);
    const auto& system = std::get<core::SystemContent>(row->content);
    EXPECT_EQ(system.level, core::SystemLevel::Warning);
    EXPECT_EQ(system.text.rfind(c.refused, 0), 0u) << system.text;
  }
}

}  // namespace
}  // namespace tavrin::adapters::codex

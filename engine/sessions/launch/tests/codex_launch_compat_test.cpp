#include "engine/sessions/launch/codex_launch_compat.hpp"

#include <gtest/gtest.h>

#include "adapters/codex/version_floors.hpp"

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using mcp_config::HttpTransport;
using mcp_config::SseTransport;
using mcp_config::StdioTransport;

using tavrin::testing::ScopedEnv;

AssistantMcpServer http(std::string name, std::string url, std::map<std::string, std::string> headers = {}) {
  return {std::move(name), HttpTransport{std::move(url), std::move(headers)}, true};
}
AssistantMcpServer sse(std::string name) {
  return {std::move(name), SseTransport{"https://x/sse", {}}, true};
}
AssistantMcpServer stdio(std::string name) {
  return {std::move(name), StdioTransport{"srv", {}, {}, std::nullopt}, true};
}

core::Semver v(std::string_view text) {
  return *core::Semver::parse(text);
}

TEST(CodexCompat, HeaderClasses) {
  struct Case {
    std::string name, value;
    CodexHeaderClass expected;
    std::string variable;
  };
  const std::vector<Case> cases = {
      {"Authorization", "Bearer ${TOKEN}", CodexHeaderClass::BearerReference, "TOKEN"},
      {"X-Key", "${KEY}", CodexHeaderClass::EnvironmentReference, "KEY"},
      {"X-Key", "pre ${KEY}", CodexHeaderClass::PartialReference, ""},
      {"X-Key", "${A}${B}", CodexHeaderClass::PartialReference, ""},
      {"X-Key", "${}", CodexHeaderClass::PartialReference, ""},
      {"X-Key", "plain", CodexHeaderClass::Literal, ""},
      {"authorization", "Bearer abc", CodexHeaderClass::Literal, ""},
  };
  for (const Case& c : cases) {
    std::string variable;
    EXPECT_EQ(classify_codex_header(c.name, c.value, &variable), c.expected) << c.value;
    EXPECT_EQ(variable, c.variable) << c.value;
  }
}

TEST(CodexCompat, OldCodexSkipsSseThenHttpWithTwoWarningsInOrder) {
  const auto plan = filter_mcp_servers_for_codex({http("h", "https://h"), sse("s"), stdio("local")},
                                                 adapters::codex::codex_supports_http_mcp(v("0.46.9")));
  ASSERT_EQ(plan.kept.size(), 1u);
  EXPECT_EQ(plan.kept[0].name, "local");
  EXPECT_EQ(codex_mcp_skip_warnings(plan),
            (std::vector<std::string>{"Codex skipped 1 SSE MCP server(s) (s) - Codex has no SSE transport at "
                                      "any version. Convert them to "
                                      "streamable HTTP or stdio to use them.",
                                      "Codex skipped 1 HTTP MCP server(s) (h) - the installed Codex is older "
                                      "than 0.47.0. Update Codex to "
                                      "use HTTP MCP servers."}));
}

TEST(CodexCompat, UrlsMustBeHttp) {
  const auto plan = filter_mcp_servers_for_codex(
      {http("ftp", "ftp://x"), http("single", "http:/x"), http("bare", "http://")}, true);
  ASSERT_EQ(plan.kept.size(), 1u);
  EXPECT_EQ(plan.kept[0].name, "bare");
  EXPECT_EQ(codex_mcp_skip_warnings(plan),
            (std::vector<std::string>{
                "Codex skipped MCP server(s) (ftp, single) - the URL must start with http:// or https://."}));
}

TEST(CodexCompat, MissingVariablesWithholdServersAndDroppedHeadersAreReported) {
  ScopedEnv set{"TAVRIN_TEST_SET_TOKEN", "yes"};
  ScopedEnv unset{"TAVRIN_TEST_UNSET_TOKEN", std::nullopt};
  ScopedEnv empty{"TAVRIN_TEST_EMPTY_TOKEN", ""};
  const auto plan = filter_mcp_servers_for_codex(
      {
          http("withheld", "https://a",
               {{"Authorization", "Bearer ${TAVRIN_TEST_UNSET_TOKEN}"}, {"X-Part", "v=${X}"}}),
          http("also", "https://b", {{"X-Key", "${TAVRIN_TEST_UNSET_TOKEN}"}}),
          http("empty", "https://e", {{"X-Key", "${TAVRIN_TEST_EMPTY_TOKEN}"}}),
          http("zeta", "https://c",
               {{"Authorization", "Bearer ${TAVRIN_TEST_SET_TOKEN}"}, {"X-Part", "v=${X}"}, {"X-Lit", "1"}}),
          http("alpha", "https://d", {{"X-Part", "a${B}"}}),
          AssistantMcpServer{"off", SseTransport{}, false},
      },
      true);
  ASSERT_EQ(plan.kept.size(), 2u);
  EXPECT_EQ(plan.kept[0].name, "zeta");
  EXPECT_EQ(std::get<HttpTransport>(plan.kept[0].transport).headers,
            (std::map<std::string, std::string>{{"Authorization", "Bearer ${TAVRIN_TEST_SET_TOKEN}"},
                                                {"X-Lit", "1"}}));
  EXPECT_EQ(
      codex_mcp_skip_warnings(plan),
      (std::vector<std::string>{
          "Codex skipped MCP server(s) (withheld, also, empty) - the environment variable(s) "
          "TAVRIN_TEST_EMPTY_TOKEN, TAVRIN_TEST_UNSET_TOKEN are not set. Codex would start the server and "
          "silently drop the header, so it is withheld until the variable is set.",
          "Codex dropped the header(s) X-Part on MCP server alpha - Codex can only use a whole-value ${VAR} "
          "reference, or Authorization: Bearer ${VAR}. The server still connects without that header.",
          "Codex dropped the header(s) X-Part on MCP server zeta - Codex can only use a whole-value ${VAR} "
          "reference, or Authorization: Bearer ${VAR}. The server still connects without that header."}));
}

TEST(CodexCompat, InitialTitleEligibility) {
  core::WorkItemFull item;
  item.kind = core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}};
  const std::optional<std::string> message = "fix it";
  EXPECT_TRUE(is_initial_title_eligible(item, LaunchIntent::Start, message));
  EXPECT_FALSE(is_initial_title_eligible(item, LaunchIntent::Start, std::string("  ")));
  EXPECT_TRUE(is_initial_title_eligible(item, LaunchIntent::ResumeWithMessage, message));
  EXPECT_FALSE(is_initial_title_eligible(item, LaunchIntent::Resume, message));
  EXPECT_FALSE(is_initial_title_eligible(item, LaunchIntent::WarmResume, message));
  core::WorkItemFull started = item;
  started.started_at = core::now();
  EXPECT_FALSE(is_initial_title_eligible(started, LaunchIntent::ResumeWithMessage, message));
  core::WorkItemFull named = item;
  named.name_source = core::NameSource::User;
  EXPECT_FALSE(is_initial_title_eligible(named, LaunchIntent::Start, message));
  core::WorkItemFull resumed = item;
  std::get<core::InteractiveKind>(resumed.kind).agent.harness_state.conversation_id = "t";
  EXPECT_FALSE(is_initial_title_eligible(resumed, LaunchIntent::Start, message));
  core::WorkItemFull claude = item;
  std::get<core::InteractiveKind>(claude.kind).agent.agent_id = "claude-code";
  EXPECT_FALSE(is_initial_title_eligible(claude, LaunchIntent::Start, message));
}

TEST(CodexCompat, ApprovalPolicies) {
  EXPECT_EQ(tavrin_tool_catalogue().size(), 111u);
  EXPECT_FALSE(codex_tool_approval_policy(false, v("0.130.0"), false));
  EXPECT_FALSE(codex_tool_approval_policy(true, std::nullopt, false));
  EXPECT_FALSE(codex_tool_approval_policy(true, v("0.122.0-rc.1"), false));

  auto ordinary = codex_tool_approval_policy(true, v("0.122.0"), false);
  ASSERT_TRUE(ordinary);
  EXPECT_TRUE(ordinary->approve.empty());
  EXPECT_EQ(ordinary->prompt,
            (std::vector<std::string>{"tv_create_routine", "tv_update_routine", "tv_delete_routine",
                                      "tv_attach_worktree", "tv_task_start_work", "tv_remember",
                                      "permission_prompt"}));
  EXPECT_TRUE(ordinary->default_approve);

  auto assistant = codex_tool_approval_policy(true, v("0.200.0"), true);
  ASSERT_TRUE(assistant);
  // Two of the sensitive tools are not in the catalogue.
  EXPECT_EQ(assistant->approve.size(), 111u - 4u + 1u);
  EXPECT_EQ(assistant->approve.front(), "tv_spawn_subagent");
  EXPECT_EQ(assistant->approve.back(), "user_question");
  auto contains = [&](std::string_view tool) {
    return std::find(assistant->approve.begin(), assistant->approve.end(), tool) != assistant->approve.end();
  };
  EXPECT_TRUE(contains("tv_list_sessions"));
  EXPECT_FALSE(contains("tv_remember"));
  EXPECT_FALSE(contains("permission_prompt"));
  EXPECT_TRUE(assistant->prompt.empty());
  EXPECT_FALSE(assistant->default_approve);
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch

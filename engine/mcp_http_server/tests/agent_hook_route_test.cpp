#include "engine/mcp_http_server/agent_hook.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/testing/fake_terminals.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

using mcp_http_server::has_json_content_type;
using mcp_http_server::read_hook_agent;
using mcp_http_server::read_hook_scope;
using mcp_http_server::read_hook_terminal_id;

TEST(AgentHookHeaders, Validation) {
  EXPECT_TRUE(has_json_content_type("POST /x HTTP/1.1\r\nContent-Type: Application/JSON; charset=utf-8\r\n"));
  EXPECT_FALSE(has_json_content_type("POST /x HTTP/1.1\r\nContent-Type: application/json5\r\n"));
  EXPECT_FALSE(has_json_content_type("POST /x HTTP/1.1\r\n"));

  EXPECT_TRUE(read_hook_terminal_id("term-1.a:b_c"));
  EXPECT_TRUE(read_hook_terminal_id(std::string(128, 'a')));
  for (std::string bad : {std::string(129, 'a'), std::string("a b"), std::string("a/b"), std::string()}) {
    EXPECT_FALSE(read_hook_terminal_id(bad)) << bad;
  }
  EXPECT_FALSE(read_hook_terminal_id(std::nullopt));

  const std::string id = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
  for (std::string form :
       {id, std::string("6F1C2A3B4D5E4F608A9B0C1D2E3F4A5B"), "{" + id + "}", "urn:uuid:" + id}) {
    auto scope = read_hook_scope("project:" + form);
    ASSERT_TRUE(scope) << form;
    EXPECT_EQ(std::get<terminal::ProjectScope>(*scope).project_id.to_string(), id);
  }
  EXPECT_TRUE(read_hook_scope("host"));
  EXPECT_FALSE(read_hook_scope("HOST"));
  EXPECT_FALSE(read_hook_scope("project:nope"));

  EXPECT_TRUE(read_hook_agent("claude-code"));
  EXPECT_FALSE(read_hook_agent("Claude"));
  EXPECT_FALSE(read_hook_agent(std::string(65, 'a')));
}

class AgentHookRouteTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    host.terminal_status = store_;
    start(host);
  }

  std::string hook(std::string_view path, std::string_view token, std::string_view body,
                   std::string_view scope = "host", std::string_view content_type = "application/json") {
    return post_request(path, body,
                        {{"Authorization", fmt::format("Bearer {}", token)},
                         {"Content-Type", std::string(content_type)},
                         {"X-Tavrin-Terminal", "term-1"},
                         {"X-Tavrin-Scope", std::string(scope)},
                         {"X-Tavrin-Agent", "codex"}});
  }

  std::shared_ptr<FakeStatusStore> store_ = std::make_shared<FakeStatusStore>();
};

TEST_F(AgentHookRouteTest, ValidEventReachesTheStoreWithTheHostId) {
  relay_->connection.set_host_id("host-9");
  auto response = request(
      hook("/terminal-hooks/agent-event", ctx_->second_token(), R"({"hook_event_name":"Stop","extra":1})"));
  EXPECT_EQ(response.raw, "HTTP/1.1 204 No Content\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(store_->events.size(), 1u);
  EXPECT_EQ(store_->events[0].host_id, "host-9");
  EXPECT_EQ(store_->events[0].agent, "codex");
  EXPECT_EQ(store_->events[0].event_name, "Stop");
  EXPECT_EQ(store_->events[0].body["extra"], 1);
}

TEST_F(AgentHookRouteTest, OnlyTheAgentHookCredentialIsAccepted) {
  auto session = make_session();
  const std::string body = R"({"hook_event_name":"Stop"})";
  auto wrong_route = request(hook("/terminal-hooks/agent-events", "nothing", body));
  EXPECT_EQ(wrong_route.status, 404);
  EXPECT_EQ(wrong_route.json()["error"], "unknown terminal-hooks sub-route");
  for (const std::string& token : {ctx_->first_token(), session.token, std::string("x")}) {
    auto refused = request(hook("/terminal-hooks/agent-event", token, body));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json()["code"], "unauthorized");
  }
  EXPECT_TRUE(store_->events.empty());
}

TEST_F(AgentHookRouteTest, ChecksRunInOrder) {
  const std::string token = ctx_->second_token();
  struct Case {
    std::string raw;
    std::string error;
  };
  const Case cases[] = {
      {hook("/terminal-hooks/agent-event", token, "{}", "host", "text/plain"),
       "Content-Type must be application/json"},
      {hook("/terminal-hooks/agent-event", token, "{}", "project:nope"),
       "X-Tavrin-Scope must be project:<uuid> or host"},
      {hook("/terminal-hooks/agent-event", token, "[]"), "hook body must be a JSON object"},
      {hook("/terminal-hooks/agent-event", token, "not json"), "hook body must be a JSON object"},
      {hook("/terminal-hooks/agent-event", token, R"({"hook_event_name":3})"),
       "hook body must carry hook_event_name"},
  };
  for (const auto& c : cases) {
    auto response = request(c.raw);
    EXPECT_EQ(response.status, 400) << c.error;
    EXPECT_EQ(response.json()["error"], c.error);
  }
}

TEST_F(AgentHookRouteTest, UnknownTerminalStillGets204) {
  auto raw = post_request("/terminal-hooks/agent-event", R"({"hook_event_name":""})",
                          {{"Authorization", "Bearer " + ctx_->second_token()},
                           {"Content-Type", "application/json"},
                           {"X-Tavrin-Terminal", "gone"},
                           {"X-Tavrin-Scope", "project:6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"},
                           {"X-Tavrin-Agent", "gemini"}});
  EXPECT_EQ(request(raw).status, 204);
  ASSERT_EQ(store_->events.size(), 1u);
  EXPECT_EQ(store_->events[0].host_id, "");
}

}  // namespace
}  // namespace tavrin::engine::testing

// Which family the route table hands a request to, over a real server whose
// registered families all answer with their own name.

#include <gtest/gtest.h>

#include "engine/mcp_http_server/route_table.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

using mcp_http_server::RouteFamily;

class RouteTableTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    for (int row = 0; row <= static_cast<int>(RouteFamily::AssistantNotification); ++row) {
      host.families[static_cast<RouteFamily>(row)] = [row](mcp_http_server::ServerContext&,
                                                           const mcp_http_server::FamilyRequest&) {
        return mcp_http_server::RouteOutcome(mcp_http_server::json_response(200, {{"family", row}}));
      };
    }
    start(host);
    // An assistant session's capability passes every gate in front of the families.
    token_ = make_session(core::WorkItemStatus::Running, std::string("asst-1")).token;
  }

  std::string token_;
};

constexpr std::string_view kRaw404 =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

TEST_F(RouteTableTest, EachPathReachesItsFamily) {
  struct Case {
    std::string_view path;
    RouteFamily family;
  };
  const Case cases[] = {
      {"/assistant/channel/read", RouteFamily::AssistantChannel},
      {"/assistant/channel/send", RouteFamily::AssistantChannel},
      {"/assistant/channel/search", RouteFamily::AssistantChannel},
      {"/channels/post", RouteFamily::Channels},
      {"/channels/list?limit=3", RouteFamily::Channels},
      {"/boards/list", RouteFamily::Boards},
      {"/boards/members/list", RouteFamily::Boards},
      {"/labels/list", RouteFamily::Labels},
      {"/task-groups/list", RouteFamily::TaskGroups},
      {"/whoami", RouteFamily::Whoami},
      {"/computer/click", RouteFamily::ComputerUse},
      {"/task-providers/start-work", RouteFamily::TaskProviders},
      {"/tasks/list", RouteFamily::Tasks},
      {"/tasks/attach-worktree", RouteFamily::Tasks},
      {"/orchestration/gates/list", RouteFamily::Orchestration},
      {"/assistant/sessions/list", RouteFamily::AssistantSessions},
      {"/assistant/agents/list", RouteFamily::AssistantAgents},
      {"/assistant/projects/list", RouteFamily::AssistantProjects},
      {"/assistant/schedules/list", RouteFamily::AssistantSchedules},
      {"/assistant/memory/remember", RouteFamily::AssistantMemory},
      {"/assistant/memory/forget", RouteFamily::AssistantMemory},
      {"/assistant/routines/list", RouteFamily::AssistantRoutines},
      {"/assistant/heartbeat", RouteFamily::AssistantHeartbeat},
      {"/feedback/submit", RouteFamily::Feedback},
      {"/assistant/notification", RouteFamily::AssistantNotification},
  };
  for (const auto& c : cases) {
    auto response = post(c.path, "{}", token_);
    EXPECT_EQ(response.status, 200) << c.path << "\n" << response.raw;
    EXPECT_EQ(response.json()["family"], static_cast<int>(c.family)) << c.path;
  }
}

TEST_F(RouteTableTest, BuiltInRowsAnswerThemselvesAndUnknownPathsGetTheRaw404) {
  // Served by the server's own routes: some reply, never a registered family.
  for (std::string_view path :
       {"/emulator/list", "/ide/nothing", "/worktrees/nothing", "/projects/nothing", "/terminals/nothing",
        "/terminal-hooks/nothing", "/hosts/list", "/internal/mcp/ready"}) {
    auto response = post(path, "{}", token_);
    EXPECT_NE(response.raw, kRaw404) << path;
    EXPECT_NE(response.status, 0) << path;
    EXPECT_FALSE(response.json().contains("family")) << path << "\n" << response.raw;
  }
  // Near misses of family rows match no row at all.
  for (std::string_view path : {"/tasks/delete", "/orchestration/runs/nope", "/channels/nope",
                                "/assistant/channel/other", "/feedback/submit/extra", "/boards/create"}) {
    EXPECT_EQ(post(path, "{}", token_).raw, kRaw404) << path;
  }
}

}  // namespace
}  // namespace tavrin::engine::testing

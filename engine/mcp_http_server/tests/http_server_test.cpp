#include "engine/mcp_http_server/server.hpp"

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

using namespace std::chrono_literals;

std::string operator_post(std::string_view path, std::string_view body, const std::string& token) {
  return post_with_token(path, body, token);
}

TEST_F(McpServerTest, HealthAnswersWithTheMarkerHeaderAndTheHostId) {
  auto response = request("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("x-tavrin-engine"), "tavrin-engine-mcp/1");
  EXPECT_EQ(response.body, R"({"data":{"host_id":null}})");

  relay_->connection.set_host_id("host-1");
  EXPECT_EQ(request("GET /health HTTP/1.1\r\n\r\n").json()["data"]["host_id"], "host-1");

  for (auto raw : {"POST /health HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HEAD /health HTTP/1.1\r\n\r\n",
                   "GET /health/ HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(request(raw).raw, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        << raw;
  }
}

TEST_F(McpServerTest, PublishesOwnerOnlyRuntimeFilesAndRemovesThemOnStop) {
  auto port_text = core::read_file(paths_.mcp_port_file);
  ASSERT_TRUE(port_text);
  EXPECT_EQ(*port_text, std::to_string(port()));
  EXPECT_EQ(*core::read_file(paths_.mcp_auth_file), ctx_->first_token());
  for (const auto& path : {paths_.mcp_port_file, paths_.mcp_auth_file}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  http_->stop();
  EXPECT_FALSE(std::filesystem::exists(paths_.mcp_port_file));
  EXPECT_FALSE(std::filesystem::exists(paths_.mcp_auth_file));
}

TEST_F(McpServerTest, IdleOrStalledConnectionsGetRequestTimeout) {
  start({}, 300ms);
  Client idle(port());
  auto response = idle.read_response();
  EXPECT_EQ(response.status, 408);
  EXPECT_EQ(response.body, R"({"error":"request not received in time","code":"request_timeout"})");

  Client half(port());
  half.send("POST /permission HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"half");
  EXPECT_EQ(half.read_response().status, 408);
}

TEST_F(McpServerTest, OversizedHeadsAndBodiesAreRefusedBeforeTheBodyIsRead) {
  Client head(port());
  head.send("GET /health HTTP/1.1\r\nX-Filler: " + std::string(70000, 'a'));
  auto response = head.read_response();
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.json()["error"], "HTTP headers exceed 64 KiB");
  EXPECT_EQ(response.json()["code"], "payload_too_large");

  // Only the head is sent: the refusal must come without any body byte.
  Client body(port());
  body.send("POST /emulator/tap HTTP/1.1\r\nContent-Length: 65537\r\n\r\n");
  response = body.read_response();
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.json()["error"], "Emulator request bodies cannot exceed 64 KiB");

  Client hook(port());
  hook.send("POST /terminal-hooks/agent-event HTTP/1.1\r\nContent-Length: 3145728\r\n\r\n");
  EXPECT_EQ(hook.read_response().json()["error"], "Agent hook request bodies cannot exceed 2 MiB");
}

TEST_F(McpServerTest, OneRequestPerConnectionAndLineFeedHeadsWork) {
  Client client(port());
  client.send("GET /health HTTP/1.1\n\nGET /health HTTP/1.1\r\n\r\n");
  auto response = client.read_response();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.raw.find("HTTP/1.1", 1), std::string::npos);
}

TEST_F(McpServerTest, PeerClosingEarlyGetsNoReplyAndIsReported) {
  ::testing::internal::CaptureStderr();
  {
    Client client(port());
    client.send("POST /permission HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    client.shutdown_send();
    EXPECT_EQ(client.read_response().raw, "");
  }
  // The client saw the end of the stream, so the server has already printed.
  std::this_thread::sleep_for(50ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("MCP HTTP handler error: Body read error: connection closed before the declared length"),
            std::string::npos)
      << err;
}

TEST_F(McpServerTest, UnknownRoutesGetTheRaw404) {
  EXPECT_EQ(post("/nothing/here", "{}").raw,
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(McpServerTest, OperatorTokenOnlyOnAllowlistedRoutes) {
  const std::string token = ctx_->first_token();
  // Allowed: the guard lets it through to the family (not built here: 501).
  auto allowed = request(operator_post("/tasks/list", "{}", token));
  EXPECT_EQ(allowed.status, 501);
  EXPECT_EQ(allowed.json()["code"], "not_available");

  auto refused = request(operator_post("/hosts/projects/list", "{}", token));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(
      refused.body,
      R"({"error":"operator credential is not authorized for POST /hosts/projects/list","code":"forbidden"})");

  auto get = request(fmt::format("GET /tasks/list HTTP/1.1\r\nAuthorization: Bearer {}\r\n\r\n", token));
  EXPECT_EQ(get.status, 403);

  auto caller = request(operator_post("/tasks/list", R"({"caller":{"session_id":"x"}})", token));
  EXPECT_EQ(caller.status, 400);
  EXPECT_EQ(caller.json()["error"], "operator requests must not include a caller key");

  EXPECT_EQ(request(operator_post("/boards/list", R"({"caller_assistant_id":null})", token)).status, 501);
  auto claimed = request(operator_post("/boards/list", R"({"caller_assistant_id":"a"})", token));
  EXPECT_EQ(claimed.status, 400);
  EXPECT_EQ(claimed.json()["error"], "operator requests must not claim caller_assistant_id");

  auto not_json = request(operator_post("/tasks/list", "[1", token));
  EXPECT_EQ(not_json.status, 400);
  EXPECT_TRUE(
      not_json.json()["error"].get<std::string>().starts_with("request body must be a JSON object: "));
}

TEST_F(McpServerTest, OrchestrationAndScheduleGates) {
  const std::string token = ctx_->first_token();
  auto bare = request("GET /orchestration/runs/list HTTP/1.1\r\n\r\n");
  EXPECT_EQ(bare.status, 401);
  EXPECT_EQ(bare.json()["code"], "unauthorized");
  EXPECT_EQ(request("GET /orchestration/runs/list HTTP/1.1\r\nAuthorization: Bearer nope\r\n\r\n").status,
            404);
  EXPECT_EQ(
      request(fmt::format("GET /orchestration/runs/list HTTP/1.1\r\nAuthorization: Bearer {}\r\n\r\n", token))
          .status,
      403);

  auto schedules = request(operator_post("/assistant/schedules/list", "{}", token));
  EXPECT_EQ(schedules.status, 401);
  EXPECT_EQ(schedules.body, R"({"error":"unauthorized","code":"unauthorized"})");
}

TEST_F(McpServerTest, AssistantRoutesNeedAnAssistantCapability) {
  auto regular = make_session();
  auto assistant = make_session(core::WorkItemStatus::Running, std::string("asst-1"));
  EXPECT_EQ(post("/assistant/heartbeat", "{}", regular.token).status, 401);
  auto mismatch = post("/assistant/heartbeat", R"({"assistant_id":"other"})", assistant.token);
  EXPECT_EQ(mismatch.status, 403);
  EXPECT_EQ(mismatch.json()["code"], "assistant_mismatch");
  EXPECT_EQ(post("/assistant/heartbeat", "{}", assistant.token).json()["code"], "not_available");
}

}  // namespace
}  // namespace tavrin::engine::testing

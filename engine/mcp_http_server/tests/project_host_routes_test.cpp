#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/mcp_http_server/project_routes.hpp"
#include "engine/projects/project.hpp"
#include "engine/projects/project_operations.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

/// Project operations that record their input and answer with a fixed list or error.
class FakeProjects : public engine::projects::ProjectOperations {
 public:
  Result<core::JsonValue, std::string> create_project(
      const engine::projects::CreateProjectInput& input) override {
    created.push_back(input);
    return answer();
  }
  Result<core::JsonValue, std::string> update_project(
      const engine::projects::UpdateProjectInput& input) override {
    updated.push_back(input);
    return answer();
  }
  Result<core::JsonValue, std::string> delete_project(std::string_view id) override {
    deleted.emplace_back(id);
    return answer();
  }
  Result<core::JsonValue, std::string> answer() {
    if (error) return unexpected(*error);
    return core::JsonValue(
        nlohmann::json{{"revision", 2}, {"boot_id", "b"}, {"items", nlohmann::json::array()}});
  }

  std::optional<std::string> error;
  std::vector<engine::projects::CreateProjectInput> created;
  std::vector<engine::projects::UpdateProjectInput> updated;
  std::vector<std::string> deleted;
};

class ProjectRoutesTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    host.projects = projects_;
    start(host);
    session_ = make_session();
  }

  nlohmann::json caller(const Session& session) const {
    return {{"session_id", session.item.id.to_string()}};
  }

  core::Uuid add_project(std::string name) {
    engine::projects::ProjectRecord project;
    project.id = core::Uuid::new_v4();
    project.name = std::move(name);
    project.repo_path = "/repos/" + project.name;
    project.created_at = core::now();
    EXPECT_TRUE(
        core::atomic_write(paths_.projects / (project.id.to_string() + ".yaml"), core::write_yaml(project)));
    return project.id;
  }

  std::shared_ptr<FakeProjects> projects_ = std::make_shared<FakeProjects>();
  Session session_;
};

TEST(ProjectErrorStatus, LeadingWordsDecide) {
  using mcp_http_server::project_error_status;
  EXPECT_EQ(project_error_status("Invalid project id"),
            std::pair(std::uint16_t{400}, std::string_view("invalid_request")));
  EXPECT_EQ(project_error_status("Project not found on host: x").first, 404);
  EXPECT_EQ(project_error_status("A different project already exists for this path on host: x").first, 409);
  EXPECT_EQ(project_error_status("Cannot delete project: a session is starting").first, 409);
  EXPECT_EQ(project_error_status("Cannot delete"),
            std::pair(std::uint16_t{500}, std::string_view("internal")));
  EXPECT_EQ(project_error_status("Failed to save project on host: x").first, 500);
}

TEST_F(ProjectRoutesTest, CreateReadsObjectOrArrayAndPassesTheFieldsOn) {
  auto created =
      post("/projects/create",
           nlohmann::json{
               {"name", "n"}, {"repo_path", "/r"}, {"org_tag_id", "ignored"}, {"caller", caller(session_)}}
               .dump(),
           session_.token);
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, R"({"data":{"boot_id":"b","items":[],"revision":2}})");
  auto array = post("/projects/createx", nlohmann::json::array({"n2", "/r2", caller(session_)}).dump(),
                    session_.token);
  EXPECT_EQ(array.status, 200);
  ASSERT_EQ(projects_->created.size(), 2u);
  EXPECT_EQ(projects_->created[1].repo_path, "/r2");
  EXPECT_FALSE(projects_->created[0].org_tag_id);

  auto missing = post("/projects/create", nlohmann::json{{"name", "n"}, {"caller", caller(session_)}}.dump(),
                      session_.token);
  EXPECT_EQ(missing.status, 400);
  EXPECT_TRUE(missing.json()["error"].get<std::string>().starts_with("missing field `repo_path`"));
}

TEST_F(ProjectRoutesTest, CallerMustBeARegularSessionWithItsOwnToken) {
  const std::string body = nlohmann::json{{"name", "n"}, {"repo_path", "/r"}}.dump();
  EXPECT_EQ(post("/projects/create", body, session_.token).json()["code"], "caller_required");
  const std::string with_caller =
      nlohmann::json{{"name", "n"}, {"repo_path", "/r"}, {"caller", caller(session_)}}.dump();
  EXPECT_EQ(post("/projects/create", with_caller).json()["error"],
            "forbidden: missing Authorization: Bearer <mcp_token> header");
  EXPECT_EQ(
      post("/projects/create", with_caller, ctx_->first_token()).json()["error"],
      "forbidden: mcp capability token does not authenticate the claimed caller (revoked, expired, or bound "
      "to a different session)");

  auto assistant = make_session(core::WorkItemStatus::Running, std::string("a1"));
  nlohmann::json assistant_caller = caller(assistant);
  assistant_caller["assistant_id"] = "a1";
  auto refused = post("/projects/create",
                      nlohmann::json{{"name", "n"}, {"repo_path", "/r"}, {"caller", assistant_caller}}.dump(),
                      assistant.token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["error"],
            "forbidden: tv_create_project is regular-session-only and cannot be called by assistants");
  EXPECT_TRUE(projects_->created.empty());
}

TEST_F(ProjectRoutesTest, UpdateNeedsAnObjectAndDeleteChecksTheProjectFirst) {
  EXPECT_EQ(post("/projects/update", R"(["x"])", session_.token).status, 400);
  auto updated = post("/projects/update", nlohmann::json{{"id", "p"}, {"caller", caller(session_)}}.dump(),
                      session_.token);
  EXPECT_EQ(updated.status, 200);
  ASSERT_EQ(projects_->updated.size(), 1u);
  EXPECT_FALSE(projects_->updated[0].name);

  auto bad_id = post("/projects/delete", nlohmann::json{{"id", "x"}, {"caller", caller(session_)}}.dump(),
                     session_.token);
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_EQ(bad_id.json()["error"], "Invalid project id: x");
  const std::string absent = core::Uuid::new_v4().to_string();
  auto missing = post("/projects/delete", nlohmann::json{{"id", absent}, {"caller", caller(session_)}}.dump(),
                      session_.token);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "Project not found on host: " + absent);

  auto id = add_project("demo");
  std::string braced = "{" + id.to_string() + "}";
  for (auto& c : braced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(post("/projects/delete", nlohmann::json{{"id", braced}, {"caller", caller(session_)}}.dump(),
                 session_.token)
                .status,
            200);
  EXPECT_EQ(projects_->deleted, std::vector<std::string>{braced});

  projects_->error = "A project already exists for this path on host: /r";
  auto conflict = post("/projects/update", nlohmann::json{{"id", "p"}, {"caller", caller(session_)}}.dump(),
                       session_.token);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.json()["error"], "A project already exists for this path on host: /r");
  EXPECT_EQ(post("/projects/rename", "{}", session_.token).json()["error"], "unknown projects sub-route");
}

TEST_F(ProjectRoutesTest, WithoutTheRegistryTheRoutesSaySo) {
  start({});
  session_ = make_session();
  auto response =
      post("/projects/create",
           nlohmann::json{{"name", "n"}, {"repo_path", "/r"}, {"caller", caller(session_)}}.dump(),
           session_.token);
  EXPECT_EQ(response.status, 501);
  EXPECT_EQ(response.json()["code"], "not_available");
}

using HostRoutesTest = ProjectRoutesTest;

TEST_F(HostRoutesTest, HostsListLocallyForTheOperatorOrAMatchingCaller) {
  relay_->connection.set_host_id("me");
  auto local = post("/hosts/list", nlohmann::json{{"local_only", true}, {"caller", caller(session_)}}.dump(),
                    session_.token);
  EXPECT_EQ(local.body, R"({"data":{"hosts":[],"local_host_id":"me"}})");
  EXPECT_EQ(post("/hosts/list", R"({"local_only":true})", ctx_->first_token()).body, local.body);
  EXPECT_EQ(post("/hosts/list", nlohmann::json::array({caller(session_), true}).dump(), session_.token).body,
            local.body);
  EXPECT_EQ(post("/hosts/list", "[null, true]", session_.token).json()["code"], "caller_required");
  EXPECT_EQ(post("/hosts/list", R"({"local_only":true})", session_.token).json()["code"], "caller_required");
  EXPECT_EQ(post("/hosts/list",
                 R"({"local_only":true,"caller":{"session_id":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"}})")
                .json()["error"],
            "missing or invalid MCP capability token");
  // The inventory needs the relay.
  auto inventory = post("/hosts/list", R"({})", ctx_->first_token());
  EXPECT_EQ(inventory.status, 503);
  EXPECT_EQ(
      inventory.body,
      R"({"error":"the agent relay connection is not ready","code":"not_connected","details":{"remote":true}})");
}

TEST_F(HostRoutesTest, ProjectsListOfThisHost) {
  relay_->connection.set_host_id("me");
  auto first = add_project("alpha");
  const nlohmann::json body = {{"caller", caller(session_)}};
  auto listed = post("/hosts/projects/list", body.dump(), session_.token).json()["data"];
  EXPECT_EQ(listed["host_id"], "me");
  ASSERT_EQ(listed["projects"].size(), 1u);
  EXPECT_EQ(listed["projects"][0],
            (nlohmann::json{{"id", first.to_string()}, {"name", "alpha"}, {"repo_path", "/repos/alpha"}}));

  auto same = body;
  same["host_id"] = "me";
  EXPECT_EQ(post("/hosts/projects/list", same.dump(), session_.token).json()["data"], listed);

  for (std::string bad : {std::string(), std::string("a b"), std::string(129, 'h')}) {
    auto invalid = body;
    invalid["host_id"] = bad;
    auto response = post("/hosts/projects/list", invalid.dump(), session_.token);
    EXPECT_EQ(response.status, 400) << bad;
    EXPECT_EQ(response.body,
              R"({"error":"host_id is invalid","code":"invalid_request","details":{"remote":true}})");
  }
  auto remote = body;
  remote["host_id"] = "other";
  EXPECT_EQ(post("/hosts/projects/list", remote.dump(), session_.token).json()["code"], "not_connected");
  EXPECT_EQ(post("/hosts/projects/list", "{}", ctx_->first_token()).status, 403);
}

}  // namespace
}  // namespace tavrin::engine::testing

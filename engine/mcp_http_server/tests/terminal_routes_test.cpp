#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/broadcast.hpp"
#include "core/token.hpp"
#include "engine/projects/project.hpp"
#include "engine/testing/fake_terminals.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

class TerminalRoutesTest : public McpServerTest {
 protected:
  void SetUp() override {
    McpServerTest::SetUp();
    session_ = make_session();
  }

  void publish() { server_->publish_terminal_ops(ops_); }

  nlohmann::json caller() const { return {{"session_id", session_.item.id.to_string()}}; }

  HttpResponse call(std::string_view route, nlohmann::json body) {
    if (!body.contains("caller")) body["caller"] = caller();
    return post(fmt::format("/terminals/{}", route), body.dump(), session_.token);
  }

  /// A project stored on disk whose repository is `repo`.
  core::Uuid add_project(const std::filesystem::path& repo) {
    engine::projects::ProjectRecord project;
    project.id = core::Uuid::new_v4();
    project.name = "demo";
    project.repo_path = repo.string();
    project.created_at = core::now();
    EXPECT_TRUE(
        core::atomic_write(paths_.projects / (project.id.to_string() + ".yaml"), core::write_yaml(project)));
    return project.id;
  }

  std::shared_ptr<FakeTerminalOps> ops_ = std::make_shared<FakeTerminalOps>();
  Session session_;
};

TEST_F(TerminalRoutesTest, CallerAndCapabilityComeFirst) {
  auto unpublished = call("list", nlohmann::json::object());
  EXPECT_EQ(unpublished.status, 503);
  EXPECT_EQ(unpublished.json()["code"], "terminal_not_ready");

  auto no_caller = post("/terminals/list", "{}", session_.token);
  EXPECT_EQ(no_caller.status, 403);
  EXPECT_EQ(no_caller.json()["code"], "caller_required");

  const std::string with_caller = nlohmann::json{{"caller", caller()}}.dump();
  auto no_token = post("/terminals/list", with_caller);
  EXPECT_EQ(no_token.status, 403);
  EXPECT_EQ(no_token.json()["error"], "forbidden: missing Authorization: Bearer <mcp_token> header");

  auto other = make_session();
  EXPECT_EQ(post("/terminals/list", with_caller, other.token).status, 403);
  EXPECT_EQ(post("/terminals/list", with_caller, ctx_->first_token()).status, 403);

  EXPECT_EQ(post("/terminals/list", "", session_.token).status, 400);
  EXPECT_EQ(post("/terminals/list", R"({"caller":{"session_id":"nope"}})", session_.token).status, 400);
  auto unknown = post("/terminals/resize", "{}", session_.token);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["error"], "unknown terminals sub-route");
}

TEST_F(TerminalRoutesTest, ScopesComeFromTheProjectId) {
  publish();
  const std::string id = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
  ops_->terminals[{id, "t1"}] = {};
  ops_->terminals[{"host", "h1"}] = {};
  EXPECT_EQ(call("list", {{"project_id", "   "}}).json()["data"][0]["terminal_id"], "h1");
  for (std::string form :
       {id, std::string("6F1C2A3B4D5E4F608A9B0C1D2E3F4A5B"), "{" + id + "}", "urn:uuid:" + id}) {
    EXPECT_EQ(call("list", {{"project_id", form}}).json()["data"][0]["terminal_id"], "t1") << form;
  }
  auto bad = call("list", {{"project_id", " nope "}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "invalid project_id: nope");
  auto wrong_scope = call("read", {{"terminal_id", "t1"}});
  EXPECT_EQ(wrong_scope.status, 404);
  EXPECT_EQ(wrong_scope.json()["error"], "Terminal not found: t1");
}

TEST_F(TerminalRoutesTest, ReadReturnsTheLast64KiB) {
  publish();
  ops_->terminals[{"host", "exact"}].output = std::string(65536, 'a');
  ops_->terminals[{"host", "long"}].output = "b" + std::string(65536, 'a');
  auto exact = call("read", {{"terminal_id", "exact"}}).json()["data"];
  EXPECT_FALSE(exact["truncated"]);
  EXPECT_EQ(exact["seq"], 65536);
  auto long_read = call("read", {{"terminal_id", "long"}}).json()["data"];
  EXPECT_TRUE(long_read["truncated"]);
  EXPECT_EQ(long_read["data_base64"], exact["data_base64"]);
}

TEST_F(TerminalRoutesTest, WriteDecodesAndBoundsThePayload) {
  publish();
  ops_->terminals[{"host", "t"}] = {};
  auto written =
      call("write", {{"terminal_id", "t"}, {"data_base64", core::base64_encode(std::string("ls\n"))}});
  EXPECT_EQ(written.json()["data"]["written"], 3);
  const auto key = FakeTerminalOps::key(terminal::HostRootScope{}, "t");
  EXPECT_EQ(ops_->terminals[key].input, "ls\n");
  EXPECT_EQ(call("write", {{"terminal_id", "t"}, {"data_base64", ""}}).json()["data"]["written"], 0);

  EXPECT_EQ(
      call("write", {{"terminal_id", "t"}, {"data_base64", core::base64_encode(std::string(262144, 'x'))}})
          .status,
      200);
  auto big =
      call("write", {{"terminal_id", "t"}, {"data_base64", core::base64_encode(std::string(262145, 'x'))}});
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.json()["error"], "payload exceeds 262144 bytes");
  auto unpadded = call("write", {{"terminal_id", "t"}, {"data_base64", "bHM"}});
  EXPECT_EQ(unpadded.status, 400);
  EXPECT_TRUE(unpadded.json()["error"].get<std::string>().starts_with("invalid base64 data: "));
}

TEST_F(TerminalRoutesTest, CloseAnnouncesTheExit) {
  publish();
  auto receiver = ctx_->events.subscribe();
  ops_->terminals[{"host", "t"}].exit_code = 3;
  auto closed = call("close", {{"terminal_id", "t"}});
  EXPECT_EQ(closed.json()["data"]["exit_code"], 3);
  auto notice = receiver.try_recv();
  ASSERT_TRUE(notice);
  const auto& exited = std::get<TerminalExitedNotice>(*notice);
  EXPECT_EQ(exited.terminal_id, "t");
  EXPECT_EQ(exited.exit_code, 3u);
  EXPECT_EQ(exited.host_id, "");
  ops_->terminals[{"host", "u"}] = {};
  EXPECT_TRUE(call("close", {{"terminal_id", "u"}}).json()["data"]["exit_code"].is_null());
}

TEST_F(TerminalRoutesTest, CreateChecksSizeAndConfinesTheDirectory) {
  publish();
  auto plain = call("create", nlohmann::json::object());
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.json()["data"]["cols"], 120);
  EXPECT_EQ(plain.json()["data"]["rows"], 30);
  EXPECT_EQ(plain.json()["data"]["terminal_id"].get<std::string>().size(), 36u);
  EXPECT_FALSE(plain.json()["data"].contains("title_error"));

  struct SizeCase {
    nlohmann::json body;
    int status;
    std::string error;
  };
  const SizeCase sizes[] = {
      {{{"cols", 20}, {"rows", 4}}, 200, ""},
      {{{"cols", 1000}, {"rows", 300}}, 200, ""},
      {{{"cols", 19}}, 400, "cols must be between 20 and 1000"},
      {{{"cols", 1001}, {"rows", 301}}, 400, "cols must be between 20 and 1000"},
      {{{"rows", 3}}, 400, "rows must be between 4 and 300"},
      {{{"cwd", "/tmp"}},
       400,
       "cwd requires project_id; host-scoped terminals start in the host home directory"},
      {{{"cwd", "   "}}, 200, ""},
  };
  for (const auto& c : sizes) {
    auto response = call("create", c.body);
    EXPECT_EQ(response.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(response.json()["error"], c.error);
    }
  }
  EXPECT_EQ(call("create", {{"cols", 70000}}).json()["code"], "invalid_request");
  EXPECT_EQ(call("create", {{"cols", -1}}).json()["code"], "invalid_request");

  auto repo = tavrin::testing::TestRepo::with_commit();
  std::filesystem::create_directories(repo.work() / "src");
  std::filesystem::create_directories(repo.root() / "work-sibling");
  std::filesystem::create_symlink(repo.work() / "src", repo.root() / "link");
  auto project = add_project(repo.work()).to_string();
  auto inside = call("create", {{"project_id", project}, {"cwd", (repo.root() / "link").string()}});
  ASSERT_EQ(inside.status, 200) << inside.body;
  EXPECT_EQ(ops_->created.back().cwd, std::filesystem::canonical(repo.work() / "src").string());
  auto sibling = call("create", {{"project_id", project}, {"cwd", (repo.root() / "work-sibling").string()}});
  EXPECT_EQ(sibling.status, 400);
  EXPECT_EQ(sibling.json()["code"], "invalid_cwd");
  EXPECT_EQ(call("create", {{"project_id", project}, {"cwd", "/does/not/exist"}}).json()["code"],
            "invalid_cwd");
  auto unknown = call("create", {{"project_id", core::Uuid::new_v4().to_string()}, {"cwd", "/tmp"}});
  EXPECT_EQ(unknown.status, 404);
}

TEST_F(TerminalRoutesTest, RefusedTitleIsReportedButTheTerminalStays) {
  publish();
  auto receiver = ctx_->events.subscribe();
  ops_->refuse_titles = true;
  auto response = call("create", {{"title", "  build  "}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.json()["data"]["title_error"], "titles are locked");
  auto notice = receiver.try_recv();
  ASSERT_TRUE(notice);
  EXPECT_FALSE(std::get<TerminalCreatedNotice>(*notice).payload->contains("title"));

  ops_->refuse_titles = false;
  (void)call("create", {{"title", "  build  "}});
  auto titled = receiver.try_recv();
  ASSERT_TRUE(titled);
  EXPECT_EQ(std::get<TerminalCreatedNotice>(*titled).payload.get()["title"], "build");
}

}  // namespace
}  // namespace tavrin::engine::testing

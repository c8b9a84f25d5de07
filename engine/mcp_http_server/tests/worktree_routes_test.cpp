#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "engine/host/telemetry_service.hpp"
#include "engine/projects/project.hpp"
#include "engine/testing/mcp_server_fixture.hpp"
#include "engine/testing/recording_usage_events.hpp"
#include "engine/worktrees/git_worktree_operations.hpp"

namespace tavrin::engine::testing {
namespace {

/// The engine's worktree operations, with the follow-ups of a removal recorded.
class RecordingWorktrees : public engine::worktrees::GitWorktreeOperations {
 public:
  RecordingWorktrees()
      : GitWorktreeOperations([this](const std::vector<std::string>& forms) { follow_ups = forms; }) {}
  std::vector<std::string> follow_ups;
};

class WorktreeRoutesTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    host.worktrees = worktrees_;
    host.usage_events = usage_events_;
    start(host);
    session_ = make_session();
    engine::projects::ProjectRecord project;
    project.id = core::Uuid::new_v4();
    project.name = "demo";
    project.repo_path = repo_.work().string();
    project.created_at = core::now();
    ASSERT_TRUE(
        core::atomic_write(paths_.projects / (project.id.to_string() + ".yaml"), core::write_yaml(project)));
    project_ = project.id.to_string();
  }

  HttpResponse call(std::string_view route, nlohmann::json body) {
    body["caller"] = {{"session_id", session_.item.id.to_string()}};
    if (!body.contains("project_id")) body["project_id"] = project_;
    return post(fmt::format("/worktrees/{}", route), body.dump(), session_.token);
  }

  tavrin::testing::TestRepo repo_ = tavrin::testing::TestRepo::with_commit();
  std::shared_ptr<RecordingWorktrees> worktrees_ = std::make_shared<RecordingWorktrees>();
  std::shared_ptr<RecordingUsageEvents> usage_events_ = std::make_shared<RecordingUsageEvents>();
  Session session_;
  std::string project_;
};

TEST_F(WorktreeRoutesTest, ListsTheProjectsWorktreesInAnyIdForm) {
  auto listed = call("list", nlohmann::json::object());
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json()["data"].size(), 1u);
  EXPECT_TRUE(listed.json()["data"][0]["is_main"]);
  EXPECT_EQ(listed.json()["data"][0]["branch"], "main");

  std::string simple = project_;
  std::erase(simple, '-');
  EXPECT_EQ(call("listing", {{"project_id", simple}}).json()["data"], listed.json()["data"]);
  auto bad = call("list", {{"project_id", "nope"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "invalid project_id: nope");
  EXPECT_EQ(call("list", {{"project_id", core::Uuid::new_v4().to_string()}}).status, 404);
  EXPECT_EQ(call("list", {{"host_id", "elsewhere"}}).json()["code"], "not_connected");
  EXPECT_EQ(call("prune", nlohmann::json::object()).json()["error"], "unknown worktrees sub-route");
}

TEST_F(WorktreeRoutesTest, CreateChecksBranchAndBaseRef) {
  auto refused = call("create", {{"branch", "  "}, {"base_ref", "main"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], "base_ref requires a branch; omit both to auto-create");
  auto existing = call("create", {{"branch", " main "}, {"base_ref", ""}});
  EXPECT_EQ(existing.json()["error"],
            "base_ref only applies when creating a new branch; main already exists");
  auto option = call("create", {{"branch", "feature"}, {"base_ref", "--upload-pack=evil"}});
  EXPECT_EQ(option.status, 400);
  EXPECT_EQ(option.json()["error"], R"(invalid base_ref: "--upload-pack=evil")");
  EXPECT_EQ(call("create", {{"branch", "-x"}}).status, 400);
  EXPECT_TRUE(usage_events_->events().empty());

  auto created = call("create", {{"branch", " feature "}, {"base_ref", "main"}});
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.json()["data"]["branch"], "feature");
  EXPECT_EQ(created.json()["data"]["base_ref"], "main");
  EXPECT_FALSE(created.json()["data"]["is_main"]);
  const auto dir = repo_.root() / "work-feature";
  EXPECT_TRUE(std::filesystem::exists(dir / "README.md"));
  EXPECT_EQ(std::filesystem::canonical(created.json()["data"]["path"].get<std::string>()),
            std::filesystem::canonical(dir));
  const auto events = usage_events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "worktree_created");
  EXPECT_EQ(events[0].second, (nlohmann::json{{"source", "agent"}}));

  // The existing branch is checked out in a worktree of its own.
  ASSERT_EQ(tavrin::testing::run_git(dir, {"checkout", "--detach"}).code, 0);
  auto again = call("create", {{"branch", "feature"}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["data"]["branch"], "feature");
  EXPECT_NE(again.json()["data"]["path"], created.json()["data"]["path"]);
}

TEST_F(WorktreeRoutesTest, AnEmptyBaseRefStartsTheNewBranchAtHead) {
  auto created = call("create", {{"branch", "fresh"}, {"base_ref", ""}});
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.json()["data"]["branch"], "fresh");
  EXPECT_EQ(created.json()["data"]["head"], repo_.head());
}

TEST_F(WorktreeRoutesTest, WithoutABranchAWorktreeIsMadeOnANewAutomaticBranch) {
  auto created = call("create", nlohmann::json::object());
  ASSERT_EQ(created.status, 200) << created.body;
  const auto data = created.json()["data"];
  const std::string branch = data["branch"];
  EXPECT_TRUE(branch.starts_with("auto/")) << branch;
  EXPECT_EQ(data["base_ref"], "main");
  const std::filesystem::path path = data["path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(path / "README.md"));
  EXPECT_EQ(path.filename().string(), "work-" + branch.substr(5));
  auto listed = call("list", nlohmann::json::object());
  EXPECT_EQ(listed.json()["data"].size(), 2u);
  ASSERT_EQ(usage_events_->events().size(), 1u);
  EXPECT_EQ(usage_events_->events()[0].first, "worktree_created");
}

TEST_F(WorktreeRoutesTest, EveryRouteWantsAVerifiedCaller) {
  struct Case {
    std::string route;
    nlohmann::json body;
  };
  const std::vector<Case> cases = {
      {"list", {{"project_id", project_}}},
      {"create", {{"project_id", project_}, {"branch", "feature"}}},
      {"remove", {{"project_id", project_}, {"worktree_path", repo_.work().string()}}},
  };
  for (const auto& c : cases) {
    // No caller, although the token is valid.
    auto anonymous = post("/worktrees/" + c.route, c.body.dump(), session_.token);
    EXPECT_EQ(anonymous.status, 403) << c.route;
    EXPECT_EQ(anonymous.json()["code"], "caller_required") << c.route;
    EXPECT_EQ(anonymous.json()["error"],
              "this route requires a caller identity; direct HTTP POSTs from a non-assistant context are "
              "not authorized")
        << c.route;

    // A caller, but no bearer token.
    auto body = c.body;
    body["caller"] = {{"session_id", session_.item.id.to_string()}};
    auto untokened = post("/worktrees/" + c.route, body.dump());
    EXPECT_EQ(untokened.status, 403) << c.route;
    EXPECT_EQ(untokened.json()["code"], "forbidden") << c.route;
    EXPECT_EQ(untokened.json()["error"], "forbidden: missing Authorization: Bearer <mcp_token> header")
        << c.route;

    // A token issued to another session.
    auto other = make_session();
    auto foreign = post("/worktrees/" + c.route, body.dump(), other.token);
    EXPECT_EQ(foreign.status, 403) << c.route;
    EXPECT_EQ(foreign.json()["code"], "forbidden") << c.route;
  }
  EXPECT_FALSE(std::filesystem::exists(repo_.root() / "work-feature"));
  EXPECT_TRUE(usage_events_->events().empty());
}

TEST_F(WorktreeRoutesTest, RemoveArchivesRootedSessionsFirst) {
  ASSERT_EQ(call("create", {{"branch", "feature"}}).status, 200);
  const auto dir = repo_.root() / "work-feature";
  auto rooted = item("rooted", dir.string());
  ctx_->persist_work_item(rooted);

  EXPECT_EQ(call("remove", {{"worktree_path", repo_.work().string()}}).json()["error"],
            "refusing to remove the project's main worktree");
  auto unknown = call("remove", {{"worktree_path", "/no/such/worktree"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["error"],
            fmt::format("/no/such/worktree is not a worktree of project {}", project_));

  server_->worktree_create_intents->begin(dir);
  auto busy = call("remove", {{"worktree_path", dir.string() + "/"}});
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.json()["error"],
            "1 session(s) are currently being created in this worktree; wait for creation to finish before "
            "removing "
            "the worktree");
  EXPECT_FALSE(ctx_->work_items->get(rooted.id)->archived);
  server_->worktree_create_intents->end(dir);

  auto removed = call("remove", {{"worktree_path", dir.string() + "/"}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.body, R"({"data":{"actually_removed":true,"branch_delete_error":null}})");
  EXPECT_FALSE(std::filesystem::exists(dir));
  auto archived = ctx_->work_items->get(rooted.id);
  EXPECT_TRUE(archived->archived);
  EXPECT_EQ(archived->archived_reason, "worktree_removed");
  EXPECT_EQ(worktrees_->follow_ups, (std::vector<std::string>{dir.string() + "/", dir.string()}));
  // The branch stays unless asked for.
  EXPECT_NE(repo_.git({"branch", "--list", "feature"}), "");
}

TEST_F(WorktreeRoutesTest, RemoveDeletesTheBranchWhenAsked) {
  ASSERT_EQ(call("create", {{"branch", "done"}}).status, 200);
  const auto dir = repo_.root() / "work-done";
  repo_.git({"-C", dir.string(), "commit", "--allow-empty", "-m", "unmerged"});

  // An unmerged branch is kept by a plain delete; forced, it goes.
  auto removed = call("remove", {{"worktree_path", dir.string()}, {"delete_branch", true}, {"force", true}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.json()["data"]["actually_removed"], true);
  EXPECT_EQ(removed.json()["data"]["branch_delete_error"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(tavrin::testing::trimmed(repo_.git({"branch", "--list", "done"})), "");
  EXPECT_EQ(call("list", nlohmann::json::object()).json()["data"].size(), 1u);

  auto gone = call("remove", {{"worktree_path", dir.string()}});
  EXPECT_EQ(gone.status, 404);
}

TEST_F(WorktreeRoutesTest, WithoutTheWorktreeServiceNothingIsChanged) {
  ASSERT_EQ(tavrin::testing::run_git(repo_.work(),
                                     {"worktree", "add", "-b", "side", (repo_.root() / "side").string()})
                .code,
            0);
  start({});
  session_ = make_session();
  auto rooted = item("rooted", (repo_.root() / "side").string());
  ctx_->persist_work_item(rooted);
  auto response = call("remove", {{"worktree_path", (repo_.root() / "side").string()}});
  EXPECT_EQ(response.status, 501);
  EXPECT_FALSE(ctx_->work_items->get(rooted.id)->archived);
  EXPECT_EQ(call("create", nlohmann::json::object()).status, 501);
}

}  // namespace
}  // namespace tavrin::engine::testing

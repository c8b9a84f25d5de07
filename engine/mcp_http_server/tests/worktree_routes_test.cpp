#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "engine/projects/project.hpp"
#include "engine/testing/mcp_server_fixture.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::testing {
namespace {

/// Worktree operations over plain git, recording what they were asked.
class GitWorktrees : public engine::worktrees::WorktreeOperations {
 public:
  Result<git::worktrees::WorktreeInfo, std::string> auto_create_worktree(
      const std::filesystem::path&) override {
    return unexpected(std::string("not used"));
  }
  Result<std::filesystem::path, std::string> derive_worktree_path(const std::filesystem::path& repo,
                                                                  std::string_view branch) override {
    return repo.parent_path() / fmt::format("wt-{}", branch);
  }
  Result<git::worktrees::WorktreeInfo, std::string> add_worktree(const std::filesystem::path& repo,
                                                                 const std::filesystem::path& dir,
                                                                 std::string_view branch,
                                                                 const std::optional<std::string>& base_ref,
                                                                 bool create_branch) override {
    std::vector<std::string> args{"worktree", "add"};
    if (create_branch) {
      args.insert(args.end(), {"-b", std::string(branch), dir.string()});
      if (base_ref) args.push_back(*base_ref);
    } else {
      args.insert(args.end(), {dir.string(), std::string(branch)});
    }
    if (tavrin::testing::run_git(repo, args).code != 0)
      return unexpected(std::string("git worktree add failed"));
    git::worktrees::WorktreeInfo info;
    info.path = dir.string();
    info.branch = std::string(branch);
    return info;
  }
  Result<engine::worktrees::WorktreeRemoval, std::string> remove_worktree(
      const std::filesystem::path& repo, const std::filesystem::path& worktree, bool force, bool) override {
    std::vector<std::string> args{"worktree", "remove"};
    if (force) args.push_back("--force");
    args.push_back(worktree.string());
    if (tavrin::testing::run_git(repo, args).code != 0)
      return unexpected(std::string("git worktree remove failed"));
    return engine::worktrees::WorktreeRemoval{true, std::nullopt};
  }
  void schedule_removal_follow_ups(const std::vector<std::string>& forms) override { follow_ups = forms; }

  std::vector<std::string> follow_ups;
};

class WorktreeRoutesTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    host.worktrees = worktrees_;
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
  std::shared_ptr<GitWorktrees> worktrees_ = std::make_shared<GitWorktrees>();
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

  auto created = call("create", {{"branch", " feature "}, {"base_ref", "main"}});
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.json()["data"]["branch"], "feature");
  EXPECT_TRUE(std::filesystem::exists(repo_.root() / "wt-feature"));
}

TEST_F(WorktreeRoutesTest, RemoveArchivesRootedSessionsFirst) {
  ASSERT_EQ(call("create", {{"branch", "feature"}}).status, 200);
  const auto dir = repo_.root() / "wt-feature";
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
  EXPECT_FALSE(worktrees_->follow_ups.empty());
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

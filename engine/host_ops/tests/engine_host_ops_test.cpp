// The git and folder host operations against real repositories in temporary
// folders: the engine operation's outcome, converted to JSON.

#include "engine/host_ops/engine_host_ops.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "engine/testing/git_sandbox.hpp"

namespace tavrin::engine::host_ops {
namespace {

using Outcome = HostOpResult;

struct EngineHostOpsTest : ::testing::Test {
  testing::GitSandbox sandbox;
  core::Runtime runtime{core::Runtime::Options{1, 8, {}}};
  EngineHostOps ops{runtime, git::FetchGate::create(), nullptr};
  std::string dir = sandbox.repo_text();
  std::string first = sandbox.commit("a.txt", "one\n", "first");

  ~EngineHostOpsTest() override { runtime.shutdown(); }
};

nlohmann::json data(const Outcome& outcome) {
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
  if (!outcome || !*outcome) {
    ADD_FAILURE() << "no data";
    return nullptr;
  }
  return (*outcome)->get();
}

void no_data(const Outcome& outcome) {
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(*outcome);
}

std::string error(const Outcome& outcome) {
  EXPECT_FALSE(outcome);
  return outcome ? std::string() : outcome.error();
}

TEST_F(EngineHostOpsTest, StatusStageAndCommit) {
  sandbox.write("b.txt", "two\n");
  auto status = data(ops.request_git_status(dir));
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["is_repo"], true);
  EXPECT_EQ(status["untracked_count"], 1);
  EXPECT_TRUE(status.dump().starts_with(R"({"ahead":)")) << "keys in byte-wise order";

  no_data(ops.git_stage_files(dir, {}));
  no_data(ops.git_stage_files(dir, {"b.txt"}));
  auto committed = data(ops.git_commit(dir, "second", {"b.txt"}, false));
  EXPECT_EQ(committed["message"], "second");
  EXPECT_EQ(committed["files_count"], 1);
  EXPECT_EQ(committed["hash"], sandbox.git({"rev-parse", "HEAD"}));

  EXPECT_EQ(data(ops.git_branches(dir)), nlohmann::json::array({"main"}));
  EXPECT_TRUE(data(ops.git_branches_all(dir)).is_array());
}

TEST_F(EngineHostOpsTest, DiffMergeBaseAndWorktree) {
  sandbox.write("a.txt", "one\nmore\n");
  auto diff = data(ops.git_file_diff(dir, "a.txt", false));
  EXPECT_EQ(diff["path"], "a.txt");
  EXPECT_EQ(diff["status"], "modified");
  EXPECT_EQ(error(ops.git_apply_hunk(dir, "a.txt", "@@ -1 +1 @@", "sideways")),
            "Unknown hunk apply mode: sideways");

  sandbox.git({"branch", "feature"});
  auto base = data(ops.git_merge_base(dir, "main", "feature"));
  EXPECT_EQ(base.size(), 5u);
  EXPECT_EQ(base["sha"], first);
  EXPECT_EQ(base["ahead"], 0);

  auto worktree =
      data(ops.git_worktree_add(dir, (sandbox.root() / "wt").string(), "topic", true, std::nullopt, false));
  EXPECT_EQ(worktree["branch"], "topic");
  EXPECT_FALSE(worktree.contains("pr_number"));
  EXPECT_FALSE(worktree.contains("pr_url"));
  for (const char* key : {"path", "head", "branch", "is_bare", "is_detached", "is_main", "locked",
                          "locked_reason", "prunable", "prunable_reason", "base_ref"})
    EXPECT_TRUE(worktree.contains(key)) << key;
}

TEST_F(EngineHostOpsTest, RefusedInputsNeverReachGit) {
  const std::pair<Outcome, std::string> cases[] = {
      {ops.git_rebase(dir, "-x", false), "invalid rebase target: -x"},
      {ops.git_checkout_side(dir, {"a.txt"}, "mine"), "invalid side: mine (expected 'ours' or 'theirs')"},
      {ops.git_reset_to(dir, first, "Hard"), "invalid reset mode: Hard"},
      {ops.git_reset_to(dir, first, ""), "invalid reset mode: "},
      {ops.git_reset_to(dir, "not-a-hash", "sideways"), "invalid reset mode: sideways"},
      {ops.git_commit_show(dir, "zz"), "invalid commit hash: zz"},
      {ops.git_remote_add(dir, "-bad", "/tmp/x"), "invalid remote name: -bad"},
      {ops.git_tag_create(dir, "v1", first, std::nullopt, true), "annotated tags require a message"},
      {ops.git_file_log(dir, " ", 0, 200), "file path is required"},
  };
  for (const auto& [outcome, text] : cases) EXPECT_EQ(error(outcome), text);
  no_data(ops.git_checkout_side(dir, {}, "mine"));
}

TEST_F(EngineHostOpsTest, Stashes) {
  sandbox.write("a.txt", "changed\n");
  no_data(ops.git_stash_push(dir, std::nullopt, false));
  auto stashes = data(ops.git_stash_list(dir));
  ASSERT_EQ(stashes.size(), 1u);
  EXPECT_EQ(stashes[0]["index"], 0);
  EXPECT_FALSE(data(ops.git_stash_show(dir, 0)).is_null());
  no_data(ops.git_stash_apply(dir, 0));
  sandbox.git({"checkout", "--", "a.txt"});
  no_data(ops.git_stash_drop(dir, 0));
  EXPECT_TRUE(data(ops.git_stash_list(dir)).empty());
}

TEST_F(EngineHostOpsTest, HistoryPicksTagsAndBranches) {
  const auto second = sandbox.commit("c.txt", "c\n", "add c");
  auto shown = data(ops.git_commit_show(dir, second));
  EXPECT_EQ(shown["commit"]["subject"], "add c");
  ASSERT_EQ(shown["files"].size(), 1u);
  EXPECT_FALSE(shown["files"][0].contains("old_path"));
  EXPECT_TRUE(shown["files"][0].contains("additions"));

  auto log = data(ops.git_file_log(dir, "a.txt", 0, 200));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["hash"], first);
  EXPECT_TRUE(data(ops.git_file_log(dir, "a.txt", 1, 200)).empty());

  auto reverted = data(ops.git_revert(dir, second, std::nullopt));
  EXPECT_EQ(reverted["kind"], "clean");
  EXPECT_EQ(reverted["hash"], sandbox.git({"rev-parse", "HEAD"}));
  EXPECT_NE(
      error(ops.git_revert(dir, second, 1u)).find("mainline was specified but the commit is not a merge"),
      std::string::npos);

  sandbox.git({"checkout", "-q", "-b", "side", first});
  EXPECT_EQ(data(ops.git_cherry_pick(dir, second))["kind"], "clean");
  sandbox.git({"checkout", "-q", "main"});

  no_data(ops.git_tag_create(dir, "v1", first, std::string("release"), true));
  EXPECT_EQ(sandbox.git({"tag"}), "v1");
  no_data(ops.git_tag_delete(dir, "v1"));

  no_data(ops.git_branch_create(dir, "b1", std::nullopt, false));
  no_data(ops.git_branch_rename(dir, std::string("b1"), "b2"));
  no_data(ops.git_branch_delete(dir, "b2", true));
  EXPECT_EQ(data(ops.git_branches(dir)), nlohmann::json::array({"main", "side"}));

  no_data(ops.git_reset_to(dir, first, "hard"));
  EXPECT_EQ(sandbox.git({"rev-parse", "HEAD"}), first);
}

TEST_F(EngineHostOpsTest, RemotesAndTheGitProgram) {
  no_data(ops.git_remote_add(dir, "origin", (sandbox.root() / "bare.git").string()));
  auto remotes = data(ops.git_remote_list(dir));
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0]["name"], "origin");
  EXPECT_TRUE(remotes[0].contains("fetch_url"));

  auto git = data(ops.git_check_cli());
  EXPECT_EQ(git["installed"], true);
  EXPECT_TRUE(git["version"].get<std::string>().starts_with("git version")) << git;
  EXPECT_TRUE(git["path"].is_string());
}

TEST_F(EngineHostOpsTest, BrowseAndCreateFolders) {
  sandbox.write(".hidden", "x");
  auto visible = data(ops.browse_directory(dir, false));
  std::vector<std::string> names;
  for (const auto& entry : visible) names.push_back(entry["name"]);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".hidden"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 1);
  bool hidden_listed = false;
  for (const auto& entry : data(ops.browse_directory(dir, true))) hidden_listed |= entry["name"] == ".hidden";
  EXPECT_TRUE(hidden_listed);
  EXPECT_FALSE(ops.browse_directory((sandbox.root() / "missing").string(), false));

  const auto home = sandbox.root() / "home";
  EXPECT_EQ(data(ops.create_directory("~/made")), (nlohmann::json{{"path", (home / "made").string()}}));
  EXPECT_TRUE(std::filesystem::is_directory(home / "made"));
  const auto made = (home / "made").string();
  const std::pair<std::string, std::string> refused[] = {
      {"", "A folder path is required"},
      {"relative/x", "Folder path must be absolute: relative/x"},
      {made, "A file or folder already exists at " + made},
      {(home / "no" / "deeper").string(), "Parent folder does not exist: " + (home / "no").string()},
  };
  for (const auto& [path, text] : refused) EXPECT_EQ(error(ops.create_directory(path)), text);
}

}  // namespace
}  // namespace tavrin::engine::host_ops

// The branch inventory host operation against real repositories: the default
// branch and where it came from, current and detached heads, and the bound of
// 200 counted branches (git 2.39 has no ahead-behind atom, so each count is
// its own rev-list).

#include <fmt/core.h>

#include "engine/git/command.hpp"
#include "engine/testing/host_ops_fixture.hpp"

namespace tavrin::engine::host_ops {
namespace {

using engine::testing::HostOpsTest;
using tavrin::testing::TestRepo;

using tavrin::testing::trimmed;

class HostOpsBranchInventoryTest : public HostOpsTest {
 protected:
  nlohmann::json inventory(const TestRepo& repo) {
    return value_of(ops_->git_branch_inventory(repo.work().string()));
  }

  static const nlohmann::json* local(const nlohmann::json& inventory, std::string_view name) {
    for (const auto& entry : inventory["locals"]) {
      if (entry["name"] == name) return &entry;
    }
    return nullptr;
  }
};

// Many branches at once, each one commit ahead of main with its own committer time.
void import_branches(const TestRepo& repo,
                     const std::vector<std::pair<std::string, std::int64_t>>& branches) {
  const std::string base = repo.head();
  std::string stream;
  for (const auto& [name, time] : branches) {
    stream +=
        fmt::format("commit refs/heads/{}\ncommitter T <t@example.com> {} +0000\ndata 4\nwip\nfrom {}\n",
                    name, time, base);
    stream += fmt::format("M 644 inline {}.txt\ndata 2\nx\n\n", name);
  }
  auto run = engine::git::git_command()
                 .current_dir(repo.work())
                 .args({"fast-import", "--quiet"})
                 .output_with_input(stream);
  ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error().message);
}

TEST_F(HostOpsBranchInventoryTest, CountsTheTwoHundredNewestCandidatesNamesBreakingTies) {
  TestRepo repo = TestRepo::with_commit();
  std::vector<std::pair<std::string, std::int64_t>> branches;
  const std::int64_t tie = 1'700'000'000;
  for (int i = 0; i < 199; ++i) branches.emplace_back(fmt::format("new-{:03}", i), tie + 1000 + i);
  branches.emplace_back("tie-b", tie);
  branches.emplace_back("tie-a", tie);
  for (int i = 0; i < 49; ++i) branches.emplace_back(fmt::format("old-{:03}", i), tie - 1000 - i);
  import_branches(repo, branches);

  auto reply = inventory(repo);
  EXPECT_EQ(reply["default_branch"], "main");
  EXPECT_EQ(reply["default_source"], "local_main");
  ASSERT_EQ(reply["locals"].size(), 251u);

  std::size_t counted = 0;
  std::size_t truncated = 0;
  for (const auto& entry : reply["locals"]) {
    if (entry["name"] == "main") continue;
    if (entry["ahead_truncated"] == true) {
      ++truncated;
      EXPECT_TRUE(entry["ahead_of_default"].is_null()) << entry["name"];
    } else {
      ++counted;
      EXPECT_EQ(entry["ahead_of_default"], 1) << entry["name"];
    }
  }
  EXPECT_EQ(counted, 200u);
  EXPECT_EQ(truncated, 50u);
  EXPECT_EQ((*local(reply, "tie-a"))["ahead_truncated"], false);
  EXPECT_EQ((*local(reply, "tie-b"))["ahead_truncated"], true);
  EXPECT_EQ((*local(reply, "new-000"))["ahead_truncated"], false);
  EXPECT_EQ((*local(reply, "old-000"))["ahead_truncated"], true);

  const auto& main = *local(reply, "main");
  EXPECT_EQ(main["is_default"], true);
  EXPECT_EQ(main["is_current"], true);
  EXPECT_TRUE(main["ahead_of_default"].is_null());
}

TEST_F(HostOpsBranchInventoryTest, WritesEveryKeyAndMarksMergedBranches) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"branch", "merged"});
  repo.git({"checkout", "-q", "-b", "ahead"});
  repo.commit_file("a.txt", "a\n", "ahead one");
  repo.commit_file("b.txt", "b\n", "ahead two");
  repo.git({"checkout", "-q", "main"});
  repo.git({"remote", "set-head", "origin", "main"});

  auto reply = inventory(repo);
  EXPECT_EQ(reply["working_dir"], repo.work().string());
  EXPECT_EQ(reply["current_branch"], "main");
  EXPECT_EQ(reply["default_branch"], "main");
  EXPECT_EQ(reply["default_source"], "origin_head");
  EXPECT_EQ(reply["remotes_configured"], nlohmann::json::array({"origin"}));

  const auto& ahead = *local(reply, "ahead");
  EXPECT_EQ(ahead["ahead_of_default"], 2);
  EXPECT_EQ(ahead["merged_into_default"], false);
  for (const char* key : {"upstream", "worktree_path", "ahead_of_upstream"})
    EXPECT_TRUE(ahead.contains(key)) << key;
  EXPECT_EQ((*local(reply, "merged"))["merged_into_default"], true);
  EXPECT_EQ((*local(reply, "main"))["upstream"], "origin/main");

  // origin/HEAD gets no entry of its own.
  ASSERT_EQ(reply["remotes"].size(), 1u);
  const auto& remote = reply["remotes"][0];
  EXPECT_EQ(remote["remote"], "origin");
  EXPECT_EQ(remote["name"], "main");
  EXPECT_EQ(remote["ref"], "origin/main");
  EXPECT_EQ(remote["head"], repo.head());
}

TEST_F(HostOpsBranchInventoryTest, DetachedHeadWithoutAnyDefaultBranch) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"branch", "-m", "main", "trunk"});
  repo.git({"checkout", "-q", "--detach", "HEAD"});

  auto reply = inventory(repo);
  EXPECT_TRUE(reply["current_branch"].is_null());
  EXPECT_TRUE(reply["default_branch"].is_null());
  EXPECT_EQ(reply["default_source"], "none");
  EXPECT_EQ(reply["remotes_configured"], nlohmann::json::array());
  EXPECT_EQ(reply["remotes"], nlohmann::json::array());
  for (const auto& entry : reply["locals"]) {
    EXPECT_EQ(entry["is_current"], false);
    EXPECT_TRUE(entry["ahead_of_default"].is_null());
    EXPECT_EQ(entry["ahead_truncated"], false);
  }
}

TEST_F(HostOpsBranchInventoryTest, OutsideARepositoryTheListingsErrorPassesThrough) {
  tavrin::testing::TempDir plain;
  auto failed = error_of(ops_->git_branch_inventory(plain.path().string()));
  EXPECT_TRUE(failed.starts_with("git for-each-ref failed: ")) << failed;
}

}  // namespace
}  // namespace tavrin::engine::host_ops

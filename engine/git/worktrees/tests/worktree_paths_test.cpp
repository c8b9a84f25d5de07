#include "engine/git/worktrees/worktree_paths.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <regex>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;
using tavrin::testing::write_file;

// Hands out the given suffixes in order, then "fffffff".
std::function<std::string()> suffixes(std::vector<std::string> values) {
  auto next = std::make_shared<std::size_t>(0);
  return [values = std::move(values), next] {
    return *next < values.size() ? values[(*next)++] : std::string("fffffff");
  };
}

TEST(WorktreePathsTest, ComponentsIgnoreRepeatedAndTrailingSeparatorsAndDots) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a//b/", true},     {"/a/./b", "/a/b", true}, {"/a/b/.", "/a/b", true},
      {"/a/../b", "/b", false},     {"./a", "a", false},      {"a/b", "/a/b", false},
      {"/a/b/..", "/a/b/..", true}, {"//a", "/a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
  EXPECT_EQ(path_components("/x//y/./z/"), (std::vector<std::string>{"/", "x", "y", "z"}));
  EXPECT_EQ(path_components("./x/."), (std::vector<std::string>{".", "x"}));
  EXPECT_FALSE(PathComponentsLess{}("/a/b/", "/a/b"));
  EXPECT_FALSE(PathComponentsLess{}("/a/b", "/a/b/"));
}

TEST(WorktreePathsTest, SanitisedBranchNames) {
  struct Case {
    std::string branch;
    std::optional<std::string> leaf;
  };
  const Case cases[] = {
      {"feature/Login Page", "feature-Login-Page"},
      {"--a//b--", "a-b"},
      {"_x_", "_x_"},
      {"  v1.2 ", "v1.2"},
      {"...", std::nullopt},
      {"日本語", std::nullopt},
      {"a日本b", "a-b"},
      {"", std::nullopt},
      {std::string(60, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + "-yyyy", std::string(39, 'x')},
      {std::string(38, 'x') + ".-yyyy", std::string(38, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_branch_for_path(c.branch), c.leaf) << c.branch;
}

TEST(WorktreePathsTest, SiblingDirectoriesAndRepositoryNames) {
  struct Case {
    const char* repo;
    const char* sibling;
  };
  const Case cases[] = {
      {"/home/u/proj", "/home/u/proj-leaf"},
      {"/home/u/proj/", "/home/u/proj-leaf"},
      {"proj", "./proj-leaf"},
      {"/proj", "/proj-leaf"},
      {"/", "./repo-leaf"},
      {"/home/u/..", "/home/u/repo-leaf"},
      {"", "./repo-leaf"},
      {"C:\\Users\\u\\proj", "C:/Users/u/proj-leaf"},
  };
  for (const Case& c : cases) EXPECT_EQ(sibling_worktree_dir(c.repo, "leaf"), c.sibling) << c.repo;

  EXPECT_EQ(split_repo_parent_and_name("/home/u/proj/"),
            (std::pair<std::string, std::string>{"/home/u", "proj"}));
  EXPECT_EQ(split_repo_parent_and_name("proj"), (std::pair<std::string, std::string>{"proj", "proj"}));
  EXPECT_EQ(split_repo_parent_and_name("/"), (std::pair<std::string, std::string>{"", ""}));
}

TEST(WorktreePathsTest, SuffixesAreSevenLowercaseHexDigits) {
  const std::regex shape("[0-9a-f]{7}");
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(random_worktree_suffix(), shape));
}

TEST(WorktreePathsTest, DerivedPathsAvoidListedWorktreesAndExistingFiles) {
  TestRepo repo = TestRepo::with_commit();
  const std::string repo_path = repo.work().string();
  const std::string base = (repo.root() / "work-feature-Login-Page").string();

  EXPECT_EQ(derive_worktree_path(repo_path, "feature/Login Page").value(), base);
  EXPECT_EQ(derive_worktree_path(repo_path + "/", "feature/Login Page").value(), base);

  fs::create_directories(base);  // a directory no worktree uses still takes the name
  EXPECT_EQ(derive_worktree_path(repo_path, "feature/Login Page", suffixes({"0000abc"})).value(),
            base + "-0000abc");

  // A listed worktree takes its path even when nothing is left there.
  repo.git({"worktree", "add", "-b", "listed", (repo.root() / "work-listed").string()});
  fs::remove_all(repo.root() / "work-listed");
  EXPECT_EQ(derive_worktree_path(repo_path, "listed", suffixes({"1111111"})).value(),
            (repo.root() / "work-listed-1111111").string());

  std::vector<std::string> taken;
  for (int i = 0; i < 16; ++i) {
    taken.push_back(fmt::format("{:07x}", i));
    fs::create_directories(base + "-" + taken.back());
  }
  auto exhausted = derive_worktree_path(repo_path, "feature/Login Page", suffixes(taken));
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().message,
            "failed to derive a unique worktree path for branch feature/Login Page");
}

TEST(WorktreePathsTest, DerivationErrors) {
  auto blank = derive_worktree_path("  ", "b");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "repo_path is empty");
  auto unusable = derive_worktree_path("/tmp/x", "...");
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error().message, "branch name has no usable path characters: ...");

  TempDir outside;  // not a repository: the listing counts as empty
  EXPECT_EQ(derive_worktree_path((outside / "proj").string(), "b").value(), (outside / "proj-b").string());
}

TEST(WorktreePathsTest, TakenPathsAreFoundByTextOrRealPath) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  WorktreeInfo listed;
  listed.path = (dir / "link").string();
  const std::vector<WorktreeInfo> worktrees{listed};
  EXPECT_TRUE(is_worktree_path_taken(worktrees, (dir / "link").string()));
  EXPECT_TRUE(is_worktree_path_taken(worktrees, (dir / "real").string()));
  EXPECT_TRUE(is_worktree_path_taken(worktrees, (dir / "real/").string()));
  EXPECT_FALSE(is_worktree_path_taken(worktrees, (dir / "missing").string()));
}

TEST(WorktreePathsTest, AutomaticIdentitiesSkipEveryKindOfCollision) {
  TempDir dir;
  const std::string repo = (dir / "proj").string();
  fs::create_directories(dir / "proj-0000003");
  WorktreeInfo listed;
  listed.path = (dir / "proj-0000002").string();

  auto identity =
      pick_auto_worktree_identity(repo, {"auto/0000000", "0000001"}, {listed},
                                  suffixes({"0000000", "0000001", "0000002", "0000003", "0000004"}));
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, (AutoWorktreeIdentity{"auto/0000004", (dir / "proj-0000004").string()}));

  EXPECT_EQ(pick_auto_worktree_identity("proj", {}, {}, suffixes({"abcdef0"}))->path, "proj/proj-abcdef0");

  fs::create_directories(dir / "proj-fffffff");
  auto exhausted = pick_auto_worktree_identity(repo, {}, {}, suffixes({}));
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().message, "failed to generate a unique auto-worktree id");
  EXPECT_EQ(pick_auto_worktree_identity(" ", {}, {}).error().message, "repo_path is empty");
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees

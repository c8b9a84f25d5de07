#include "engine/git/working_directory.hpp"

#include <gtest/gtest.h>

#include "engine/git/worktrees/worktree_meta.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;

class WorkingDirectoryTest : public ::testing::Test {
 protected:
  WorkingDirectoryRequest request() const {
    return WorkingDirectoryRequest{.project_path = repo_.work().string()};
  }
  std::size_t worktree_count() const {
    std::string listing = repo_.git({"worktree", "list", "--porcelain"});
    std::size_t count = 0;
    for (std::size_t at = listing.find("worktree "); at != std::string::npos;
         at = listing.find("\nworktree ", at + 1))
      ++count;
    return count;
  }

  TestRepo repo_ = TestRepo::with_commit();
};

TEST_F(WorkingDirectoryTest, AnExplicitOtherDirectoryWinsAndMakesNothing) {
  WorkingDirectoryRequest r = request();
  r.working_dir = "  /somewhere/else  ";
  r.branch = "feature";
  r.auto_worktree = true;
  auto result = materialize_working_directory(r);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->working_dir, "/somewhere/else");
  EXPECT_FALSE(result->worktree);
  EXPECT_EQ(worktree_count(), 1u);
}

TEST_F(WorkingDirectoryTest, NothingAskedGivesTheProjectDirectory) {
  for (std::optional<std::string> dir : {std::optional<std::string>(), std::optional<std::string>("   "),
                                         std::optional<std::string>(repo_.work().string() + "/")}) {
    WorkingDirectoryRequest r = request();
    r.working_dir = dir;
    auto result = materialize_working_directory(r);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->working_dir, repo_.work().string());
    EXPECT_FALSE(result->worktree);
  }
  EXPECT_EQ(worktree_count(), 1u);
}

TEST_F(WorkingDirectoryTest, TheProjectDirectoryWrittenDifferentlyStillGetsItsWorktree) {
  WorkingDirectoryRequest r = request();
  r.working_dir = repo_.work().string() + "/";
  r.branch = "  feature/x ";
  r.base_ref = "   ";
  auto result = materialize_working_directory(r);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(result->worktree);
  EXPECT_EQ(result->working_dir, (repo_.root() / "work-feature-x").string());
  EXPECT_EQ(result->worktree->path, result->working_dir);
  EXPECT_EQ(result->worktree->branch, "feature/x");
  EXPECT_EQ(result->worktree->base_ref, "main") << "a blank base ref starts from the current branch";
}

TEST_F(WorkingDirectoryTest, AutomaticWorktrees) {
  WorkingDirectoryRequest r = request();
  r.auto_worktree = true;
  auto result = materialize_working_directory(r);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(result->worktree);
  EXPECT_TRUE(result->worktree->branch->starts_with("auto/"));
  EXPECT_EQ(result->working_dir, result->worktree->path);
}

TEST_F(WorkingDirectoryTest, RefusalsComeBeforeAnythingIsMade) {
  struct Case {
    std::string branch;
    std::optional<std::string> base_ref;
    std::string error;
  };
  const Case cases[] = {
      {" ", std::nullopt, "branch name is empty"},
      {"bad..name", std::nullopt, "invalid branch name: \"bad..name\""},
      {"ok", " -x ", "invalid base ref: -x"},
      {"ok", "a..b", "invalid base ref: a..b"},
      {"日本", std::nullopt, "branch name has no usable path characters: 日本"},
  };
  for (const Case& c : cases) {
    WorkingDirectoryRequest r = request();
    r.branch = c.branch;
    r.base_ref = c.base_ref;
    auto result = materialize_working_directory(r);
    ASSERT_FALSE(result.has_value()) << c.branch;
    EXPECT_EQ(result.error().message, c.error);
  }
  EXPECT_EQ(worktree_count(), 1u);
  EXPECT_FALSE(fs::exists(repo_.root() / "work-ok"));
}

TEST_F(WorkingDirectoryTest, StrictModeConsultsTheCreationCheck) {
  std::vector<std::string> seen;
  WorkingDirectoryRequest r = request();
  r.branch = "checked";
  r.base_ref = "main";
  r.strict = true;
  r.creation_check = [&](std::string_view project, std::string_view path,
                         std::string_view branch) -> Result<void, std::string> {
    seen = {std::string(project), std::string(path), std::string(branch)};
    return unexpected(std::string("not now"));
  };
  auto refused = materialize_working_directory(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "not now");
  EXPECT_EQ(seen, (std::vector<std::string>{repo_.work().string(), (repo_.root() / "work-checked").string(),
                                            "checked"}));
  EXPECT_EQ(worktree_count(), 1u);

  r.creation_check = [](std::string_view, std::string_view, std::string_view) -> Result<void, std::string> {
    return {};
  };
  auto made = materialize_working_directory(r);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(made->worktree->base_ref, "main");

  r.strict = false;  // outside strict mode the check is never asked
  r.branch = "unchecked";
  r.creation_check = [](std::string_view, std::string_view, std::string_view) -> Result<void, std::string> {
    return unexpected(std::string("never"));
  };
  EXPECT_TRUE(materialize_working_directory(r).has_value());
}

}  // namespace
}  // namespace tavrin::engine::git

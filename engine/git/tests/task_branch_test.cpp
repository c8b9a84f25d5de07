#include "engine/git/task_branch.hpp"

#include <gtest/gtest.h>

#include "engine/git/task_branch_hint.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

class GitTaskBranchTest : public ::testing::Test {
 protected:
  void SetUp() override { tavrin::testing::isolate_git_environment(); }
};

TEST_F(GitTaskBranchTest, DerivedFromKeyAndTitle) {
  EXPECT_EQ(task_branch_name("ABC-12", "Fix: crash on start (iOS)", std::nullopt).value(),
            "abc-12-fix-crash-on-start-ios");
  EXPECT_EQ(task_branch_name("!!", "???", std::nullopt).value(), "task");
  EXPECT_EQ(task_branch_name("\xd0\x97\xd0\xb0", "\xe2\x98\x95", std::nullopt).value(), "task");
  EXPECT_EQ(task_branch_name("K-1", "caf\xc3\xa9 au lait", "   ").value(), "k-1-caf-au-lait");

  auto long_name = task_branch_name("PROJ-1", std::string(100, 'x'), std::nullopt).value();
  EXPECT_EQ(long_name.size(), 60u);
  // A "-" that the cap leaves last is removed.
  auto cut = task_branch_name(std::string(58, 'a'), "b c", std::nullopt).value();
  EXPECT_EQ(cut, std::string(58, 'a') + "-b");
  auto dangling = task_branch_name(std::string(59, 'a'), "bc", std::nullopt).value();
  EXPECT_EQ(dangling, std::string(59, 'a'));
}

TEST_F(GitTaskBranchTest, HintsDecideAlone) {
  EXPECT_EQ(task_branch_name("K-1", "title", " feature/login ").value(), "feature/login");
  EXPECT_EQ(task_branch_name("K-1", "title", "Feature/Login").error().message,
            "invalid branch name Feature/Login");
  EXPECT_EQ(git::check_task_branch_hint(" a..b ").error().message, "invalid branch name a..b");
  EXPECT_EQ(git::check_task_branch_hint(std::string(61, 'a')).error().message,
            "invalid branch name " + std::string(61, 'a'));
  EXPECT_EQ(git::check_task_branch_hint("x.lock").error().message, "invalid branch name: \"x.lock\"");
}

}  // namespace
}  // namespace tavrin::engine::git

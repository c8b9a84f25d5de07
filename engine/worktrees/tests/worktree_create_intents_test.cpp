#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/worktrees/worktree_operations.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::worktrees {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;

class CreateIntentsTest : public ::testing::Test {
 protected:
  TempDir dir_{"tavrin-intents"};
  std::shared_ptr<WorktreeCreateIntents> registry_ = std::make_shared<WorktreeCreateIntents>();
};

TEST_F(CreateIntentsTest, RegistrationsOfOneDirectoryShareOneCount) {
  fs::create_directories(dir_ / "wt");
  {
    auto first = register_create_intent(registry_, dir_ / "wt");
    {
      // The same directory written with a trailing and a repeated separator.
      auto second = register_create_intent(registry_, (dir_.path().string() + "//wt/"));
      EXPECT_EQ(second.path(), first.path());
      EXPECT_EQ(registry_->count_for_path(dir_ / "wt"), 2u);
      EXPECT_EQ(count_create_intents_under(*registry_, dir_ / "wt"), 2u);
    }
    EXPECT_EQ(registry_->count_for_path(dir_ / "wt"), 1u);
    release_create_intent(std::move(first));
    EXPECT_EQ(registry_->count_for_path(dir_ / "wt"), 0u);
  }
  EXPECT_EQ(count_create_intents_under(*registry_, dir_.path()), 0u);
}

TEST_F(CreateIntentsTest, CountsUnderADirectoryFollowPathComponents) {
  const fs::path repo = dir_ / "repo";
  auto wt1 = register_create_intent(registry_, repo / "wt-1");
  auto sub = register_create_intent(registry_, repo / "wt-2" / "sub");
  auto at_repo = register_create_intent(registry_, repo);
  auto sibling = register_create_intent(registry_, dir_ / "repo2");

  struct Case {
    fs::path dir;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {repo, 3},           // itself and both below it, not repo2
      {repo / "wt-1", 1},  // equal paths count
      {repo / "wt-2", 1},  // a deeper registration counts
      {repo / "wt", 0},    // a name prefix is not a path prefix
      {dir_ / "repo2", 1},
      {dir_.path(), 4},
      {dir_ / "repo" / "wt-1" / "x", 0},  // below a registration is not under it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_create_intents_under(*registry_, c.dir), c.count) << c.dir;
  }
}

TEST_F(CreateIntentsTest, ADirectoryCreatedAfterRegistrationStillCounts) {
  // A worktree is registered before it exists when its path is reached
  // through a link; the registry compares canonical forms at count time.
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  auto intent = register_create_intent(registry_, dir_ / "real" / "wt");
  fs::create_directories(dir_ / "real" / "wt");
  EXPECT_EQ(count_create_intents_under(*registry_, dir_ / "link"), 1u);
  EXPECT_EQ(registry_->count_for_path(dir_ / "link" / "wt"), 1u);
}

TEST_F(CreateIntentsTest, AGuardGivenUpKeepsItsDirectoryCounted) {
  {
    auto intent = register_create_intent(registry_, dir_ / "kept");
    std::move(intent).keep_registered();
  }
  EXPECT_EQ(registry_->count_for_path(dir_ / "kept"), 1u);
  // A release of an entry that has gone changes nothing.
  registry_->end(dir_ / "other");
  registry_->end(dir_ / "kept");
  registry_->end(dir_ / "kept");
  EXPECT_EQ(registry_->count_for_path(dir_ / "kept"), 0u);
}

TEST_F(CreateIntentsTest, AMovedGuardReleasesOnce) {
  std::optional<WorktreeCreateIntent> slot = register_create_intent(registry_, dir_ / "a");
  auto moved = std::move(*slot);
  slot.reset();
  EXPECT_EQ(registry_->count_for_path(dir_ / "a"), 1u);
  auto other = register_create_intent(registry_, dir_ / "b");
  other = std::move(moved);  // releases "b", takes over "a"
  EXPECT_EQ(registry_->count_for_path(dir_ / "b"), 0u);
  EXPECT_EQ(registry_->count_for_path(dir_ / "a"), 1u);
}

}  // namespace
}  // namespace tavrin::engine::worktrees

#include "engine/git/config_snapshot.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

const GitConfigSnapshot::Digest* digest_of(const GitConfigSnapshot& snapshot) {
  return std::get_if<GitConfigSnapshot::Digest>(&snapshot.value);
}

TEST(GitConfigSnapshotTest, OrdinaryLinkedAndBareRepositories) {
  TestRepo repo = TestRepo::with_commit();
  auto ordinary = snapshot_git_config(repo.work());
  ASSERT_NE(digest_of(ordinary), nullptr);
  EXPECT_EQ(digest_of(ordinary)->path, repo.work() / ".git/config");
  EXPECT_EQ(digest_of(ordinary)->length, fs::file_size(repo.work() / ".git/config"));

  fs::path linked = repo.root() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  auto through_worktree = snapshot_git_config(linked);
  ASSERT_NE(digest_of(through_worktree), nullptr);
  EXPECT_EQ(fs::canonical(digest_of(through_worktree)->path), fs::canonical(repo.work() / ".git/config"));
  EXPECT_EQ(digest_of(through_worktree)->sha256, digest_of(ordinary)->sha256);

  // A pointer file written by hand, with a carriage return and no final line feed.
  fs::path other = repo.root() / "other";
  fs::create_directories(other);
  tavrin::testing::write_file(other / ".git",
                              "gitdir: " + (repo.work() / ".git/worktrees/linked").string() + "\r");
  ASSERT_NE(digest_of(snapshot_git_config(other)), nullptr);

  tavrin::testing::git(repo.root(), {"clone", "-q", "--bare", repo.work().string(), "bare.git"});
  auto bare = snapshot_git_config(repo.root() / "bare.git");
  ASSERT_NE(digest_of(bare), nullptr);
  EXPECT_EQ(digest_of(bare)->path, repo.root() / "bare.git/config");
}

TEST(GitConfigSnapshotTest, MissingUnreadableAndChanged) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  EXPECT_EQ(snapshot_git_config(dir.path()), GitConfigSnapshot{GitConfigSnapshot::Missing{}});
  tavrin::testing::write_file(dir / "pointer/.git", "not a pointer\n");
  EXPECT_EQ(snapshot_git_config(dir / "pointer"), GitConfigSnapshot{GitConfigSnapshot::Missing{}});
  tavrin::testing::write_file(dir / "blank/.git", "gitdir:   \n");
  EXPECT_EQ(snapshot_git_config(dir / "blank"), GitConfigSnapshot{GitConfigSnapshot::Missing{}});

  TestRepo repo = TestRepo::with_commit();
  fs::path config = repo.work() / ".git/config";
  std::string text = tavrin::testing::read_file(config);
  auto before = snapshot_git_config(repo.work());
  // One byte changed, same size: another version.
  std::string changed = text;
  changed[changed.size() - 2] = changed[changed.size() - 2] == 'x' ? 'y' : 'x';
  tavrin::testing::write_file(config, changed);
  EXPECT_NE(snapshot_git_config(repo.work()), before);
  tavrin::testing::write_file(config, text);
  EXPECT_EQ(snapshot_git_config(repo.work()), before);

  fs::remove(config);
  EXPECT_EQ(snapshot_git_config(repo.work()), GitConfigSnapshot{GitConfigSnapshot::Unreadable{}});
}

TEST(GitConfigSnapshotTest, SizeLimit) {
  TestRepo repo = TestRepo::with_commit();
  fs::path config = repo.work() / ".git/config";
  tavrin::testing::write_file(config, std::string(kConfigDigestLimit, '#'));
  EXPECT_NE(digest_of(snapshot_git_config(repo.work())), nullptr);
  tavrin::testing::write_file(config, std::string(kConfigDigestLimit + 1, '#'));
  auto large = snapshot_git_config(repo.work());
  auto* stat = std::get_if<GitConfigSnapshot::Stat>(&large.value);
  ASSERT_NE(stat, nullptr);
  EXPECT_EQ(stat->size, kConfigDigestLimit + 1);
  EXPECT_EQ(stat->path, config);
  EXPECT_TRUE(stat->mtime.has_value());
}

TEST(GitConfigSnapshotTest, CommonDirectoryFile) {
  TempDir dir;
  fs::create_directories(dir / "gitdir");
  EXPECT_EQ(config_path_in_git_dir(dir / "gitdir"), dir / "gitdir/config");
  tavrin::testing::write_file(dir / "gitdir/commondir", "../..\n");
  EXPECT_EQ(config_path_in_git_dir(dir / "gitdir"), dir / "gitdir/../../config");
  tavrin::testing::write_file(dir / "gitdir/commondir", "/abs/common");
  EXPECT_EQ(config_path_in_git_dir(dir / "gitdir"), fs::path("/abs/common/config"));
  tavrin::testing::write_file(dir / "gitdir/commondir", "  ");
  EXPECT_EQ(config_path_in_git_dir(dir / "gitdir"), dir / "gitdir/config");
}

}  // namespace
}  // namespace tavrin::engine::git

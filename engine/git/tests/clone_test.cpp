#include "engine/git/clone.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

TEST(GitCloneTest, FreshCloneThenReuse) {
  TestRepo repo = TestRepo::with_origin();
  fs::path dest = repo.root() / "clones/copy";
  fs::create_directories(dest.parent_path());
  auto first = clone_into_path(repo.origin().string(), dest);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_FALSE(first->already_present);
  EXPECT_TRUE(fs::exists(dest / "README.md"));

  // A local path is never "the same remote", not even as itself.
  auto local_again = clone_into_path(repo.origin().string(), dest);
  EXPECT_EQ(local_again.error().message, "clone destination already contains a different repository");

  // A clone whose origin is the same host and path over another scheme is reused.
  tavrin::testing::git(dest, {"remote", "set-url", "origin", "git@example.com:org/repo.git"});
  auto reused = clone_into_path("https://example.com/org/repo", dest);
  ASSERT_TRUE(reused.has_value()) << reused.error().message;
  EXPECT_TRUE(reused->already_present);
}

TEST(GitCloneTest, WhatIsInTheWay) {
  TestRepo repo = TestRepo::with_commit();
  const std::string url = "https://example.com/org/repo";
  fs::create_directories(repo.root() / "empty");
  tavrin::testing::write_file(repo.root() / "file", "x");
  fs::create_directory_symlink(repo.work(), repo.root() / "link");
  fs::create_directories(repo.work() / "sub");

  struct Case {
    fs::path dest;
    std::string_view error;
  };
  const Case cases[] = {
      {repo.root() / "empty", "clone destination already exists and is not a Git repository"},
      {repo.root() / "file", "clone destination already exists"},
      {repo.root() / "link", "clone destination already exists"},
      {repo.work() / "sub", "clone destination already exists and is not a repository root"},
      {repo.work(), "clone destination already exists without an origin remote"},
      {"", "clone destination must have a parent directory"},
  };
  for (const Case& c : cases) {
    auto result = clone_into_path(url, c.dest);
    ASSERT_FALSE(result.has_value()) << c.dest;
    EXPECT_EQ(result.error().message, c.error) << c.dest;
  }
}

TEST(GitCloneTest, FailedCloneHidesCredentials) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  std::string url = "http://user:s3cret@127.0.0.1:1/org/repo.git";
  auto result = clone_into_path(url, dir / "dest");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git clone failed: ")) << result.error().message;
  EXPECT_EQ(result.error().message.find("s3cret"), std::string::npos) << result.error().message;
}

TEST(GitCloneTest, SameRemote) {
  EXPECT_TRUE(same_remote("https://GitHub.com/org/repo.git", "git@github.com:org/repo"));
  EXPECT_TRUE(same_remote("ssh://git@github.com/org/repo", "https://github.com/org/repo/"));
  EXPECT_FALSE(same_remote("https://github.com/org/repo", "https://github.com/org/Repo"));
  EXPECT_FALSE(same_remote("ssh://git@h:2222/a", "ssh://git@h/a"));
  EXPECT_FALSE(same_remote("/srv/repo", "/srv/repo"));
}

TEST(GitCloneTest, TildeExpansion) {
  std::optional<fs::path> home = fs::path("/home/u");
  EXPECT_EQ(expand_tilde("~", home), "/home/u");
  EXPECT_EQ(expand_tilde("~/", home), "/home/u/");
  EXPECT_EQ(expand_tilde("~//projects", home), "/home/u/projects");
  EXPECT_EQ(expand_tilde("~\\x", home), "/home/u/x");
  EXPECT_EQ(expand_tilde("~someone/x", home), "~someone/x");
  EXPECT_EQ(expand_tilde("/abs", home), "/abs");
  EXPECT_EQ(expand_tilde("~/x", std::nullopt), "~/x");
}

}  // namespace
}  // namespace tavrin::engine::git

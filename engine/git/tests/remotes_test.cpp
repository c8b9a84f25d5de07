#include "engine/git/remotes.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::TestRepo;

TEST(GitRemotesTest, ListingParser) {
  EXPECT_TRUE(parse_remote_list("").empty());
  EXPECT_EQ(parse_remote_list("origin\t/srv/my repo.git (fetch)\r\norigin\t/srv/my repo.git (push)\r\n"
                              "pushonly\tssh://x (push)\n"
                              "fetchonly\thttps://y (fetch)\n"
                              "nomarker\thttps://z\n"
                              "no tab here\n"
                              "origin\t/other (fetch)"),
            (std::vector<GitRemote>{{"origin", "/other", "/srv/my repo.git"},
                                    {"pushonly", "", "ssh://x"},
                                    {"fetchonly", "https://y", ""},
                                    {"nomarker", "https://z", ""}}));
}

TEST(GitRemotesTest, NamesAndUrlsAreCheckedBeforeGit) {
  TestRepo repo = TestRepo::with_commit();
  for (std::string_view name : {"-x", "+x", "a..b", "a@{b", "a:b", "a b", "a\tb", ""}) {
    std::string expected = "invalid remote name: " + std::string(name);
    EXPECT_EQ(remote_add(repo.work(), name, "/x").error().message, expected);
    EXPECT_EQ(remote_remove(repo.work(), name).error().message, expected);
    EXPECT_EQ(remote_rename(repo.work(), "origin", name).error().message, expected);
    EXPECT_EQ(remote_set_url(repo.work(), name, "/x").error().message, expected);
  }
  EXPECT_EQ(remote_rename(repo.work(), "-a", "-b").error().message, "invalid remote name: -a");
  for (std::string_view url : {"-u", "ext::sh -c x", "fd::3", "http://x\ny", ""}) {
    EXPECT_EQ(remote_add(repo.work(), "ok", url).error().message, "invalid remote URL: " + std::string(url));
    EXPECT_EQ(remote_set_url(repo.work(), "ok", url).error().message,
              "invalid remote URL: " + std::string(url));
  }
  EXPECT_TRUE(remote_list(repo.work())->empty());
}

TEST(GitRemotesTest, AddRenameSetUrlRemove) {
  TestRepo repo = TestRepo::with_commit();
  std::string spaced = (repo.root() / "with space.git").string();
  ASSERT_TRUE(remote_add(repo.work(), "  upstream ", " " + spaced + " ").has_value());
  EXPECT_EQ(remote_list(repo.work()).value(), (std::vector<GitRemote>{{"upstream", spaced, spaced}}));
  EXPECT_EQ(core::write_json(remote_list(repo.work())->at(0)),
            R"({"name":"upstream","fetch_url":")" + spaced + R"(","push_url":")" + spaced + "\"}");

  EXPECT_TRUE(
      remote_add(repo.work(), "upstream", "/x").error().message.starts_with("git remote add failed: "));
  ASSERT_TRUE(remote_rename(repo.work(), "upstream", "mirror").has_value());
  ASSERT_TRUE(remote_set_url(repo.work(), "mirror", "https://example.invalid/r.git").has_value());
  repo.git({"remote", "set-url", "--push", "mirror", "ssh://push.invalid/r.git"});
  EXPECT_EQ(
      remote_list(repo.work()).value(),
      (std::vector<GitRemote>{{"mirror", "https://example.invalid/r.git", "ssh://push.invalid/r.git"}}));
  ASSERT_TRUE(remote_remove(repo.work(), "mirror").has_value());
  EXPECT_TRUE(remote_remove(repo.work(), "mirror").error().message.starts_with("git remote remove failed: "));
  EXPECT_TRUE(remote_add(repo.root() / "missing", "x", "/x")
                  .error()
                  .message.starts_with("git remote add failed: No such file or directory"));
}

}  // namespace
}  // namespace tavrin::engine::git

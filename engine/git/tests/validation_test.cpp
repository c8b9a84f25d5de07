#include "engine/git/validation.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

TEST(GitValidationTest, SafeUserRefs) {
  for (std::string_view ok : {"main", "feature/x", "rel-1.2", "HEAD~2", "origin/main", "v1.0.0", "ünïcode"}) {
    EXPECT_TRUE(is_safe_user_ref(ok)) << ok;
  }
  for (std::string_view bad : {"", "-x", "+main", "a..b", "main@{1}", "origin:main", "a b", "a\tb", "a\nb",
                               "a\x7f", "a\u00a0b", "a\u3000b", "a\u0085b", "a\xc2\x80", "\xff"}) {
    EXPECT_FALSE(is_safe_user_ref(bad)) << bad;
  }
}

TEST(GitValidationTest, BranchNames) {
  tavrin::testing::isolate_git_environment();
  EXPECT_TRUE(check_branch_name("  feat  ").has_value());
  EXPECT_TRUE(check_branch_name("feature/x").has_value());
  EXPECT_EQ(check_branch_name("   ").error().message, "branch name is empty");
  EXPECT_EQ(check_branch_name("-x").error().message, "invalid branch name: \"-x\"");
  EXPECT_EQ(check_branch_name(" -x\t").error().message, "invalid branch name: \" -x\\t\"");
  EXPECT_EQ(check_branch_name("a..b").error().message, "invalid branch name: \"a..b\"");
  EXPECT_EQ(check_branch_name("x.lock").error().message, "invalid branch name: \"x.lock\"");
}

TEST(GitValidationTest, RemoteUrls) {
  for (std::string_view ok : {"git@github.com:org/repo.git", "/srv/repo.git", "https://x/y.git",
                              "EXT::sh -c x", "file:///srv/a b"}) {
    EXPECT_TRUE(is_safe_remote_url(ok)) << ok;
  }
  for (std::string_view bad :
       {"", "ext::sh -c touch% /tmp/x", "fd::7", "-uploadpack=touch x", "https://x/\ny"}) {
    EXPECT_FALSE(is_safe_remote_url(bad)) << bad;
  }
}

TEST(GitValidationTest, TagNames) {
  for (std::string_view ok : {"1.0.0", "release/2024", "v1", "a.b"}) EXPECT_TRUE(is_valid_tag_name(ok)) << ok;
  for (std::string_view bad : {"", ".rel", "rel.", "rel/", "/rel", "-rel", "rel.lock", "a..b", "a//b", "x@{y",
                               "a:b", "rel*", "a~1", "a^", "a?", "a[b", "a\\b", "a b", "a\x01"}) {
    EXPECT_FALSE(is_valid_tag_name(bad)) << bad;
  }
}

TEST(GitValidationTest, PullRequestUrlsAndBaseBranches) {
  for (std::optional<std::string_view> ok :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""),
        std::optional<std::string_view>("   "), std::optional<std::string_view>("https://"),
        std::optional<std::string_view>(" http://x/pull/1 ")}) {
    EXPECT_TRUE(check_pr_url(ok).has_value());
  }
  EXPECT_EQ(check_pr_url("ftp://x").error().message, "invalid pr_url: \"ftp://x\"");
  EXPECT_EQ(check_pr_url(" HTTPS://x ").error().message, "invalid pr_url: \"HTTPS://x\"");
  EXPECT_EQ(check_pr_url("https://x/\x01").error().message, "invalid pr_url: \"https://x/\\u{1}\"");

  EXPECT_TRUE(check_base_branch(std::nullopt).has_value());
  EXPECT_TRUE(check_base_branch("  ").has_value());
  EXPECT_TRUE(check_base_branch(" origin/main ").has_value());
  EXPECT_EQ(check_base_branch(" -x ").error().message, "invalid base_branch: \"-x\"");
}

TEST(GitValidationTest, DefaultBranchResolution) {
  auto existing = [](std::initializer_list<std::string_view> names) {
    std::vector<std::string> list(names.begin(), names.end());
    return [list](std::string_view name) { return std::find(list.begin(), list.end(), name) != list.end(); };
  };
  EXPECT_EQ(resolve_default_branch(std::nullopt, existing({"master"})),
            (DefaultBranch{"master", DefaultBranch::Source::Master}));
  EXPECT_EQ(resolve_default_branch("develop", existing({"main", "master"})),
            (DefaultBranch{"main", DefaultBranch::Source::Main}));
  EXPECT_EQ(resolve_default_branch("develop", existing({"develop", "main"})),
            (DefaultBranch{"develop", DefaultBranch::Source::RemoteHead}));
  EXPECT_EQ(resolve_default_branch(std::nullopt, existing({"trunk"})), std::nullopt);
  EXPECT_EQ(resolve_default_branch("-x", existing({"-x", "main"})), std::nullopt);
}

TEST(GitValidationTest, BranchQuestionsOnARealRepository) {
  TestRepo repo = TestRepo::with_origin();
  EXPECT_TRUE(local_branch_exists(repo.work(), "main"));
  EXPECT_FALSE(local_branch_exists(repo.work(), "nope"));
  EXPECT_FALSE(local_branch_exists(repo.work(), "-main"));

  EXPECT_EQ(origin_head_branch(repo.work()), std::nullopt);
  repo.git({"remote", "set-head", "origin", "main"});
  EXPECT_EQ(origin_head_branch(repo.work()), "main");

  // merged: commits in main but not in HEAD; unmerged: a commit main lacks.
  repo.git({"branch", "merged"});
  repo.git({"checkout", "-q", "-b", "unmerged"});
  repo.commit_file("u.txt", "u\n", "unmerged work");
  EXPECT_TRUE(is_merged_into_default(repo.work(), "merged"));
  EXPECT_FALSE(is_merged_into_default(repo.work(), "unmerged"));
  EXPECT_FALSE(is_merged_into_default(repo.work(), "main"));
  EXPECT_FALSE(is_merged_into_default(repo.work(), "nope"));
  EXPECT_FALSE(is_merged_into_default(repo.work(), "-merged"));
}

TEST(GitValidationTest, PathsStayInsideTheWorkingDirectory) {
  TempDir dir;
  fs::create_directories(dir / "work/sub");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "work/escape");
  fs::create_directory_symlink(dir / "work/sub", dir / "work/inner");
  fs::path work = dir / "work";

  EXPECT_EQ(resolve_path_in_workdir(work, "new/dir/file.txt").value(), work / "new/dir/file.txt");
  EXPECT_EQ(resolve_path_in_workdir(work, "sub/./x.txt").value(), work / "sub/x.txt");
  EXPECT_EQ(resolve_path_in_workdir(work, "inner/x").value(), work / "sub/x");
  EXPECT_EQ(resolve_path_in_workdir(work, "sub/").value(), work / "sub");
  EXPECT_EQ(resolve_path_in_workdir(work, (work / "sub/a").string()).value(), work / "sub/a");
  EXPECT_EQ(resolve_path_in_workdir(work / "sub/..", "x").value(), work / "x");

  struct Case {
    fs::path workdir;
    std::string_view path;
    std::string_view error;
  };
  const Case cases[] = {
      {work, "", "file path is empty"},
      {dir / "missing", "x", "working directory not accessible"},
      {work, "../x", "path outside working directory"},
      {work, "escape/x", "path outside working directory"},
      {work, "/etc/passwd", "path outside working directory"},
      {work, "missing/../x", "path not accessible"},
  };
  for (const Case& c : cases) {
    auto result = resolve_path_in_workdir(c.workdir, c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().message, c.error) << c.path;
  }
}

TEST(GitValidationTest, PathWithin) {
  EXPECT_TRUE(path_is_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b/"));
  EXPECT_FALSE(path_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_within("/a", "/a/b"));
}

}  // namespace
}  // namespace tavrin::engine::git

#include "engine/git/runners.hpp"

#include <gtest/gtest.h>

#include "engine/git/repository.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

TEST(GitRunnersTest, StdoutIsUntrimmedAndNoneOnFailure) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_EQ(git_stdout(repo.work(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  EXPECT_EQ(git_stdout(repo.work(), {"rev-parse", "--verify", "nope"}), std::nullopt);
  TempDir outside;
  EXPECT_EQ(git_stdout(outside.path(), {"status"}), std::nullopt);
}

TEST(GitRunnersTest, CheckedRunCarriesLabelAndTrimmedError) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_TRUE(run_git_checked(repo.work(), {"tag", "v1"}, "tag create").has_value());
  auto again = run_git_checked(repo.work(), {"tag", "v1"}, "tag create");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "git tag create failed: fatal: tag 'v1' already exists");
}

TEST(GitRunnersTest, HeadAndBranchOnDetachedHeadAndOutsideRepository) {
  TestRepo repo = TestRepo::with_commit();
  std::string head = repo.head();
  EXPECT_EQ(rev_parse_head(repo.work()), head);
  EXPECT_EQ(symbolic_head_branch(repo.work()), "main");
  EXPECT_EQ(current_branch(repo.work()).value(), std::optional<std::string>("main"));

  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(rev_parse_head(repo.work()), head);
  EXPECT_EQ(symbolic_head_branch(repo.work()), std::nullopt);
  EXPECT_EQ(current_branch(repo.work()).value(), std::optional<std::string>("HEAD"));

  TempDir outside;
  EXPECT_EQ(rev_parse_head(outside.path()), std::nullopt);
  EXPECT_EQ(symbolic_head_branch(outside.path()), std::nullopt);
  EXPECT_EQ(current_branch(outside.path()).value(), std::optional<std::string>());

  TestRepo fresh = TestRepo::empty();
  EXPECT_EQ(rev_parse_head(fresh.work()), std::nullopt);
  EXPECT_EQ(symbolic_head_branch(fresh.work()), "main");
}

TEST(GitRunnersTest, CurrentBranchWithoutGit) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  auto branch = current_branch(empty.path());
  ASSERT_FALSE(branch.has_value());
  EXPECT_EQ(branch.error().message, "git detect_branch failed: No such file or directory (os error 2)");
}

TEST(GitRunnersTest, ParseU32) {
  struct Case {
    std::string_view text;
    Result<std::uint32_t, std::string> expected;
  };
  const Case cases[] = {
      {"12", 12u},
      {"+12", 12u},
      {"4294967295", 4294967295u},
      {"4294967296", unexpected(std::string("number too large to fit in target type"))},
      {"", unexpected(std::string("cannot parse integer from empty string"))},
      {"+", unexpected(std::string("invalid digit found in string"))},
      {"++1", unexpected(std::string("invalid digit found in string"))},
      {"-1", unexpected(std::string("invalid digit found in string"))},
      {"1x", unexpected(std::string("invalid digit found in string"))},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_u32(c.text), c.expected) << c.text;
}

TEST(GitRunnersTest, RevListCountAndWorkers) {
  TestRepo repo = TestRepo::with_commit();
  std::string base = repo.head();
  repo.commit_file("a.txt", "a\n", "a");
  repo.commit_file("b.txt", "b\n", "b");
  std::string tip = repo.head();

  EXPECT_EQ(rev_list_count(repo.work(), base, tip), 2u);
  EXPECT_EQ(rev_list_count(repo.work(), tip, base), 0u);
  auto bad = rev_list_count(repo.work(), base, "nope");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("git rev-list failed: fatal: ")) << bad.error().message;

  auto results =
      rev_list_counts(repo.work(), {{base, tip}, {base, "nope"}, {tip, base}, {base, "HEAD~1"}}, 3);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], 2u);
  EXPECT_FALSE(results[1].has_value());
  EXPECT_EQ(results[2], 0u);
  EXPECT_EQ(results[3], 1u);
  EXPECT_TRUE(rev_list_counts(repo.work(), {}, 8).empty());
}

TEST(GitRunnersTest, RemotesAndCommonDirectory) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"remote", "add", "backup", repo.origin().string()});
  EXPECT_EQ(list_remotes(repo.work()), (std::vector<std::string>{"backup", "origin"}));
  TempDir outside;
  EXPECT_TRUE(list_remotes(outside.path()).empty());

  EXPECT_EQ(git_common_dir(repo.work()), repo.work() / ".git");
  repo.git({"worktree", "add", "-q", "-b", "feature", (repo.root() / "linked").string()});
  auto linked = git_common_dir(repo.root() / "linked");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(fs::canonical(*linked), fs::canonical(repo.work() / ".git"));
  EXPECT_EQ(git_common_dir(outside.path()), std::nullopt);

  auto listing = worktree_list_porcelain(repo.work());
  ASSERT_TRUE(listing.has_value());
  EXPECT_NE(listing->find("branch refs/heads/feature"), std::string::npos);
}

TEST(GitRunnersTest, RepositoryIdentityIsSharedByWorktrees) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"worktree", "add", "-q", "-b", "feature", (repo.root() / "linked").string()});
  fs::create_directories(repo.work() / "sub/dir");
  fs::path identity = repository_identity_path(repo.work());
  EXPECT_EQ(identity, fs::canonical(repo.work() / ".git"));
  EXPECT_EQ(repository_identity_path(repo.root() / "linked"), identity);
  EXPECT_EQ(repository_identity_path(repo.work() / "sub/dir"), identity);

  TempDir outside;
  fs::create_directories(outside / "x");
  fs::create_directory_symlink(outside / "x", outside / "link");
  EXPECT_EQ(repository_identity_path(outside / "link"), outside / "x");
  EXPECT_EQ(repository_identity_path(outside / "missing"), outside / "missing");
}

TEST(GitRunnersTest, RepositoryLockIsOnePerCanonicalPath) {
  TempDir dir;
  fs::create_directories(dir / "repo");
  fs::create_directory_symlink(dir / "repo", dir / "alias");
  auto a = repository_lock(dir / "repo");
  EXPECT_EQ(a, repository_lock(dir / "alias"));
  EXPECT_EQ(a, repository_lock(dir / "repo/./"));
  EXPECT_NE(a, repository_lock(dir.path()));
  // A path that cannot be resolved is keyed as given.
  EXPECT_EQ(repository_lock(dir / "missing"), repository_lock(dir / "missing"));
}

TEST(GitRunnersTest, ConflictBlobs) {
  TestRepo repo = TestRepo::with_commit();
  tavrin::testing::write_file(repo.root() / "binary", std::string("a\0b", 3));
  tavrin::testing::write_file(repo.root() / "empty", "");
  tavrin::testing::write_file(repo.root() / "text", "line\n");
  auto blob = [&](const char* name) {
    return tavrin::testing::trimmed(repo.git({"hash-object", "-w", (repo.root() / name).string()}));
  };
  std::string binary = blob("binary"), empty = blob("empty"), text = blob("text");

  EXPECT_EQ(read_conflict_blob(repo.work(), std::nullopt), BlobText{});
  EXPECT_EQ(read_conflict_blob(repo.work(), binary), (BlobText{"", true}));
  EXPECT_EQ(read_conflict_blob(repo.work(), empty), (BlobText{"", false}));
  EXPECT_EQ(read_conflict_blob(repo.work(), text), (BlobText{"line\n", false}));
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(read_conflict_blob(repo.work(), upper), (BlobText{"line\n", false}));

  std::string not_hex = text;
  not_hex[0] = 'g';
  for (std::string bad : {text.substr(0, 39), not_hex, std::string(41, 'a'), std::string()}) {
    auto result = read_conflict_blob(repo.work(), bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error().message, "Invalid conflict blob identity");
  }
  auto missing = read_conflict_blob(repo.work(), std::string(40, '1'));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.ends_with("\n")) << missing.error().message;

  EXPECT_EQ(blob_text_from_bytes("\xff\xfe"), (BlobText{"", true}));
}

TEST(GitRunnersTest, SeparateGitDirectory) {
  tavrin::testing::isolate_git_environment();
  TempDir store;
  tavrin::testing::write_file(store / "a.txt", "a\n");
  auto init = run_git_separate_dir(store.path(), ".plugins-git", {"init", "-q"});
  ASSERT_TRUE(init.has_value());
  EXPECT_TRUE(init->success()) << init->stderr_text();
  EXPECT_TRUE(fs::is_directory(store / ".plugins-git"));
  EXPECT_FALSE(fs::exists(store / ".git"));

  ASSERT_TRUE(run_git_separate_dir(store.path(), ".plugins-git", {"add", "a.txt"}).has_value());
  auto commit = run_git_separate_dir(store.path(), ".plugins-git", {"commit", "-q", "-m", "first"},
                                     {{"GIT_AUTHOR_NAME", "Store"}});
  ASSERT_TRUE(commit.has_value());
  EXPECT_TRUE(commit->success()) << commit->stderr_text();
  auto log = run_git_separate_dir(store.path(), ".plugins-git", {"log", "-1", "--format=%an %s"});
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->stdout_text(), "Store first\n");

  // Every exit status comes back.
  auto failing = run_git_separate_dir(store.path(), ".plugins-git", {"rev-parse", "--verify", "nope"});
  ASSERT_TRUE(failing.has_value());
  EXPECT_FALSE(failing->success());

  ScopedEnv path("PATH", store.path().string());
  auto missing = run_git_separate_dir(store.path(), ".plugins-git", {"log", "-1"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "failed to spawn git [\"log\", \"-1\"]: No such file or directory (os error 2)");
}

TEST(GitRunnersTest, BatchSshCommand) {
  TestRepo repo = TestRepo::with_commit();
  ScopedEnv no_command("GIT_SSH_COMMAND", std::nullopt);
  ScopedEnv no_ssh("GIT_SSH", std::nullopt);
  EXPECT_EQ(batch_ssh_command(repo.work()), "ssh -o BatchMode=yes");
  repo.git({"config", "core.sshCommand", "ssh -i key"});
  EXPECT_EQ(batch_ssh_command(repo.work()), std::nullopt);
  repo.git({"config", "--unset", "core.sshCommand"});
  {
    ScopedEnv set("GIT_SSH_COMMAND", "");
    EXPECT_EQ(batch_ssh_command(repo.work()), std::nullopt);
  }
  {
    ScopedEnv set("GIT_SSH", "/usr/bin/ssh");
    EXPECT_EQ(batch_ssh_command(repo.work()), std::nullopt);
  }
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(batch_ssh_command(repo.work()), "ssh -o BatchMode=yes");
}

}  // namespace
}  // namespace tavrin::engine::git

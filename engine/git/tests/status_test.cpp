#include "engine/git/status.hpp"

#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/process_run.hpp"
#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

constexpr std::string_view kOid = "0123456789012345678901234567890123456789";

std::string ordinary(std::string_view code, std::string_view path) {
  return "1 " + std::string(code) + " N... 100644 100644 100644 " + std::string(kOid) + " " +
         std::string(kOid) + " " + std::string(path);
}

const GitFileStatus* find(const GitStatus& status, std::string_view path) {
  for (const auto& f : status.files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

TEST(GitStatusParseTest, Headers) {
  GitStatus initial = parse_porcelain_v2_status("# branch.oid (initial)\n# branch.head main\n");
  EXPECT_EQ(initial.head_sha, std::nullopt);
  EXPECT_EQ(initial.branch, "main");
  EXPECT_TRUE(initial.is_repo);

  GitStatus detached = parse_porcelain_v2_status("# branch.oid abc\n# branch.head (detached)\n");
  EXPECT_EQ(detached.head_sha, "abc");
  EXPECT_EQ(detached.branch, std::nullopt);

  struct Case {
    std::string_view ab;
    std::uint32_t ahead;
    std::uint32_t behind;
  };
  for (const Case& c : {Case{"+3 -1", 3, 1}, Case{"+x -1", 0, 1}, Case{"+3", 0, 0},
                        Case{"+4294967296 -2", 0, 2}, Case{"++2 --5", 2, 5}}) {
    GitStatus s =
        parse_porcelain_v2_status("# branch.upstream origin/main\n# branch.ab " + std::string(c.ab));
    EXPECT_EQ(s.ahead, c.ahead) << c.ab;
    EXPECT_EQ(s.behind, c.behind) << c.ab;
    EXPECT_EQ(s.upstream, "origin/main");
  }
  // A repeated header replaces the earlier value; an empty oid is null.
  GitStatus repeated = parse_porcelain_v2_status("# branch.head a\n# branch.head b\n# branch.oid  \n");
  EXPECT_EQ(repeated.branch, "b");
  EXPECT_EQ(repeated.head_sha, std::nullopt);
}

TEST(GitStatusParseTest, EntryClassification) {
  struct Case {
    std::string_view code;
    std::string_view word;
    bool staged;
    bool unstaged;
  };
  const Case cases[] = {
      {".M", "modified", false, true},  {"MM", "modified", true, true},  {"A.", "added", true, false},
      {".D", "deleted", false, true},   {"D.", "deleted", true, false},  {"AM", "added", true, true},
      {"R.", "renamed", true, false},   {".A", "added", false, true},    {"..", "modified", false, false},
      {".?", "modified", false, false}, {"M?", "modified", true, false}, {".T", "modified", false, true},
  };
  for (const Case& c : cases) {
    GitStatus s = parse_porcelain_v2_status(ordinary(c.code, "a file.txt"));
    ASSERT_EQ(s.files.size(), 1u) << c.code;
    const auto& f = s.files[0];
    EXPECT_EQ(f.path, "a file.txt");
    EXPECT_EQ(f.status, c.word) << c.code;
    EXPECT_EQ(f.staged, c.staged) << c.code;
    EXPECT_EQ(f.unstaged, c.unstaged) << c.code;
    EXPECT_EQ(s.staged_count, c.staged ? 1u : 0u) << c.code;
    EXPECT_EQ(s.modified_count, c.unstaged ? 1u : 0u) << c.code;
  }
}

TEST(GitStatusParseTest, RenamesConflictsUntrackedAndJunk) {
  std::string text = "2 R. N... 100644 100644 100644 " + std::string(kOid) + " " + std::string(kOid) +
                     " R100 new.txt\told.txt\r\n"
                     "u UU N... 100644 100644 100644 100644 " +
                     std::string(kOid) + " " + std::string(kOid) + " " + std::string(kOid) +
                     " both.txt\n"
                     "u AU N... 100644 100644 100644 100644 " +
                     std::string(kOid) + " " + std::string(kOid) + " " + std::string(kOid) +
                     " ours.txt\n"
                     "? new dir/x.txt\n"
                     "! ignored.txt\n"
                     "1 .M too few fields\n"
                     "x\n"
                     "\n";
  GitStatus s = parse_porcelain_v2_status(text);
  ASSERT_EQ(s.files.size(), 4u);
  EXPECT_EQ(s.files[0], (GitFileStatus{"new.txt", "renamed", true, false}));
  EXPECT_EQ(s.files[1], (GitFileStatus{"both.txt", "conflicted", false, true, std::nullopt, std::nullopt,
                                       "both_modified"}));
  EXPECT_EQ(s.files[2].conflict_kind, "added_by_us");
  EXPECT_EQ(s.files[3], (GitFileStatus{"new dir/x.txt", "untracked", false, false}));
  EXPECT_EQ(s.conflict_count, 2u);
  EXPECT_EQ(s.untracked_count, 1u);
  EXPECT_EQ(s.staged_count, 1u);

  GitStatus empty = parse_porcelain_v2_status("");
  EXPECT_EQ(empty, GitStatus{});
}

TEST(GitStatusParseTest, NulFormMatchesLineForm) {
  std::string z = "# branch.oid " + std::string(kOid) + '\0' + "# branch.head main" + '\0' +
                  "2 R. N... 100644 100644 100644 " + std::string(kOid) + " " + std::string(kOid) +
                  " R100 new\tname" + '\0' + "old name" + '\0' + ordinary(".M", "line\nbreak") + '\0' +
                  "? caf\xc3\xa9.txt" + '\0';
  GitStatus s = parse_porcelain_v2_status_z(z);
  EXPECT_EQ(s.head_sha, std::string(kOid));
  EXPECT_EQ(s.branch, "main");
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[0].path, "new\tname");
  EXPECT_EQ(s.files[0].status, "renamed");
  EXPECT_EQ(s.files[1].path, "line\nbreak");
  EXPECT_EQ(s.files[2].path, "caf\xc3\xa9.txt");
}

TEST(GitStatusParseTest, JsonKeysAndOrder) {
  GitStatus s = parse_porcelain_v2_status("# branch.head main\n" + ordinary("M.", "a"));
  s.files.push_back(GitFileStatus{"c", "conflicted", false, true, 3, std::nullopt, "both_added"});
  nlohmann::ordered_json json = core::to_ordered_json(s);
  EXPECT_EQ(
      json.dump(),
      R"({"branch":"main","upstream":null,"head_sha":null,"upstream_sha":null,"ahead":0,"behind":0,)"
      R"("files":[{"path":"a","status":"modified","staged":true,"unstaged":false,"additions":null,)"
      R"("deletions":null},{"path":"c","status":"conflicted","staged":false,"unstaged":true,"additions":3,)"
      R"("deletions":null,"conflict_kind":"both_added"}],"staged_count":1,"modified_count":0,)"
      R"("untracked_count":0,"conflict_count":0,"state":null,"is_repo":true})");
}

TEST(GitStatusParseTest, JsonReadsBack) {
  GitStatus s = parse_porcelain_v2_status("# branch.head main\n# branch.ab +2 -0\n" + ordinary(".M", "a b"));
  s.files[0].additions = 4;
  s.files.push_back(
      GitFileStatus{"c", "conflicted", false, true, std::nullopt, std::nullopt, "both_added", "old"});
  s.state = "merging";
  auto back = core::read_json<GitStatus>(core::write_json(s));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, s);
  EXPECT_NE(core::read_json<GitStatus>(R"({"branch":null})").error().message.find("missing field `ahead`"),
            std::string::npos);
}

TEST(GitStatusReadTest, OutsideARepository) {
  tavrin::testing::isolate_git_environment();
  TempDir outside;
  auto status = compute_git_status(outside.path());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  GitStatus expected;
  expected.is_repo = false;
  EXPECT_EQ(*status, expected);
  EXPECT_EQ(detect_in_progress_operation(outside.path()), std::nullopt);
  EXPECT_FALSE(is_working_tree_clean(outside.path()));
}

TEST(GitStatusReadTest, MissingDirectoryIsAnError) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  auto status = compute_git_status(dir / "missing");
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message.starts_with("git status failed: ")) << status.error().message;
}

TEST(GitStatusReadTest, RenamesUntrackedNonAsciiAndLineCounts) {
  TestRepo repo = TestRepo::with_origin();
  repo.write("old name.txt", "one\ntwo\nthree\n");
  repo.write("tracked.txt", "a\nb\n");
  repo.write("binary.bin", std::string("x\0y", 3));
  repo.commit_all("base");
  repo.git({"push", "-q"});

  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.write("tracked.txt", "a\nB\nc\n");  // unstaged: +2 -1
  repo.write("staged.txt", "s\n");         // staged new file: +1
  repo.git({"add", "staged.txt"});
  repo.write("staged.txt", "s\nt\n");                  // and one unstaged line more
  repo.write("caf\xc3\xa9 \xe2\x98\x95.txt", "x\ny");  // untracked, no final line feed: 2
  repo.write("dir/deep/untracked.md", "1\n2\n3\n");
  repo.write("empty.txt", "");
  repo.write("blob.dat", std::string("\0\0", 2));
  repo.write("quote\"d.txt", "q\n");

  auto status = compute_git_status(repo.work());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->branch, "main");
  EXPECT_EQ(status->upstream, "origin/main");
  EXPECT_EQ(status->head_sha, repo.head());
  EXPECT_EQ(status->upstream_sha, repo.head());
  EXPECT_EQ(status->state, std::nullopt);

  const GitFileStatus* renamed = find(*status, "new name.txt");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->status, "renamed");
  EXPECT_TRUE(renamed->staged);
  EXPECT_EQ(renamed->old_path, std::nullopt);

  const GitFileStatus* tracked = find(*status, "tracked.txt");
  ASSERT_NE(tracked, nullptr);
  EXPECT_EQ(tracked->additions, 2u);
  EXPECT_EQ(tracked->deletions, 1u);

  const GitFileStatus* staged = find(*status, "staged.txt");
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->status, "added");
  EXPECT_TRUE(staged->staged && staged->unstaged);
  EXPECT_EQ(staged->additions, 2u);
  EXPECT_EQ(staged->deletions, 0u);

  const GitFileStatus* cafe = find(*status, "caf\xc3\xa9 \xe2\x98\x95.txt");
  ASSERT_NE(cafe, nullptr) << "non-ASCII path must come back exact";
  EXPECT_EQ(cafe->status, "untracked");
  EXPECT_EQ(cafe->additions, 2u);
  EXPECT_EQ(find(*status, "dir/deep/untracked.md")->additions, 3u);
  EXPECT_EQ(find(*status, "empty.txt")->additions, std::nullopt);
  EXPECT_EQ(find(*status, "blob.dat")->additions, std::nullopt);
  EXPECT_NE(find(*status, "quote\"d.txt"), nullptr);

  EXPECT_EQ(status->untracked_count, 5u);
  EXPECT_EQ(status->staged_count, 2u);
  EXPECT_EQ(status->modified_count, 2u);
  EXPECT_FALSE(is_working_tree_clean(repo.work()));

  // The same read from a subdirectory gives the same paths and counts.
  auto from_sub = compute_git_status(repo.work() / "dir");
  ASSERT_TRUE(from_sub.has_value());
  EXPECT_EQ(find(*from_sub, "dir/deep/untracked.md")->additions, 3u);
}

TEST(GitStatusReadTest, AheadBehindDetachedAndInitial) {
  TestRepo repo = TestRepo::with_origin();
  fs::path other = repo.clone_origin("other");
  tavrin::testing::write_file(other / "remote.txt", "r\n");
  tavrin::testing::git(other, {"add", "remote.txt"});
  tavrin::testing::git(other, {"commit", "-q", "-m", "remote"});
  tavrin::testing::git(other, {"push", "-q"});
  repo.git({"fetch", "-q"});
  repo.commit_file("local.txt", "l\n", "local");

  auto status = compute_git_status(repo.work());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ahead, 1u);
  EXPECT_EQ(status->behind, 1u);
  EXPECT_EQ(status->upstream_sha, tavrin::testing::trimmed(repo.git({"rev-parse", "origin/main"})));
  EXPECT_TRUE(is_working_tree_clean(repo.work()));

  repo.git({"checkout", "-q", "--detach"});
  status = compute_git_status(repo.work());
  EXPECT_EQ(status->branch, std::nullopt);
  EXPECT_EQ(status->head_sha, repo.head());
  EXPECT_EQ(status->upstream, std::nullopt);

  TestRepo fresh = TestRepo::empty();
  status = compute_git_status(fresh.work());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->branch, "main");
  EXPECT_EQ(status->head_sha, std::nullopt);
}

TEST(GitStatusReadTest, ConflictsAndOperationInProgress) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("both.txt", "base\n", "base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit_file("both.txt", "side\n", "side");
  repo.commit_file("gone.txt", "x\n", "add gone");
  repo.git({"checkout", "-q", "main"});
  repo.commit_file("both.txt", "main\n", "main");
  tavrin::testing::GitRun merge = tavrin::testing::run_git(repo.work(), {"merge", "side"});
  ASSERT_NE(merge.code, 0);

  auto status = compute_git_status(repo.work());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, "merging");
  EXPECT_EQ(status->conflict_count, 1u);
  const GitFileStatus* both = find(*status, "both.txt");
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->status, "conflicted");
  EXPECT_EQ(both->conflict_kind, "both_modified");
  EXPECT_FALSE(both->staged);
  EXPECT_TRUE(both->unstaged);
  EXPECT_EQ(detect_in_progress_operation(repo.work()), "merging");

  // MERGE_HEAD wins over a rebase directory.
  fs::create_directories(repo.work() / ".git/rebase-merge");
  EXPECT_EQ(detect_in_progress_operation(repo.work()), "merging");
  repo.git({"merge", "--abort"});
  EXPECT_EQ(detect_in_progress_operation(repo.work()), "rebasing");
  fs::remove_all(repo.work() / ".git/rebase-merge");
  EXPECT_EQ(detect_in_progress_operation(repo.work()), std::nullopt);
}

TEST(GitStatusReadTest, VerifyCommitRev) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"tag", "-a", "v1", "-m", "tag"});
  EXPECT_EQ(verify_commit_rev(repo.work(), "v1"), repo.head());
  EXPECT_EQ(verify_commit_rev(repo.work(), "HEAD"), repo.head());
  EXPECT_EQ(verify_commit_rev(repo.work(), "nope"), std::nullopt);
  EXPECT_EQ(verify_commit_rev(repo.work(), "HEAD^{tree}"), std::nullopt);
  EXPECT_EQ(verify_commit_rev(repo.work(), "-HEAD"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::engine::git

namespace tavrin::engine::git {
namespace {

// A tree large enough that the unstaged line counts are read in shares.
TEST(GitStatusReadTest, LargeTreeLineCountsMatchGit) {
  TestRepo repo = TestRepo::with_commit();
  std::string stream =
      "commit refs/heads/main\ncommitter T <t@example.com> 1700000000 +0000\ndata 5\nlarge\nfrom " +
      repo.head() + "\n";
  for (int i = 0; i < 4000; ++i) {
    stream += "M 644 inline d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt\ndata 6\nline1\n";
  }
  stream += "M 644 inline top.txt\ndata 2\nt\n\n";
  core::SpawnOptions options("git", {"fast-import", "--quiet"});
  options.working_directory = repo.work().string();
  ASSERT_TRUE(core::run_with_limit(options, {std::chrono::seconds(60), std::chrono::seconds(5)}, stream));
  repo.git({"reset", "-q", "--hard", "main"});
  ASSERT_GT(fs::file_size(repo.work() / ".git/index"), 256u * 1024);

  for (int i = 0; i < 4000; i += 97) {
    tavrin::testing::write_file(repo.work() / fmt::format("d{}/f{}.txt", i % 40, i), "changed\nand\nmore\n");
  }
  tavrin::testing::write_file(repo.work() / "top.txt", "t\nu\n");
  fs::remove_all(repo.work() / "d7");  // a whole top-level folder gone: in no share

  auto status = compute_git_status(repo.work());
  ASSERT_TRUE(status.has_value());
  // What git's own numstat, read in one piece, says.
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> expected;
  std::istringstream numstat(repo.git({"diff", "--numstat"}));
  std::uint32_t added = 0, deleted = 0;
  std::string path;
  while (numstat >> added >> deleted >> path) expected[path] = {added, deleted};
  ASSERT_EQ(status->files.size(), expected.size());
  for (const auto& file : status->files) {
    auto it = expected.find(file.path);
    ASSERT_NE(it, expected.end()) << file.path;
    EXPECT_EQ(file.additions, it->second.first) << file.path;
    EXPECT_EQ(file.deletions, it->second.second) << file.path;
  }
}

}  // namespace
}  // namespace tavrin::engine::git

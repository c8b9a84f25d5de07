// Comparing two refs through the host operations: changed files, the patch bounded to
// 262,144 bytes and cut on hunk boundaries, both sides of a file, the log.

#include <fmt/core.h>

#include "engine/testing/host_ops_fixture.hpp"

namespace tavrin::engine::host_ops {
namespace {

using engine::testing::HostOpsTest;
using tavrin::testing::TestRepo;

using tavrin::testing::trimmed;

class HostOpsRefDiffTest : public HostOpsTest {
 protected:
  TestRepo repo_ = TestRepo::with_commit();
  std::string dir() const { return repo_.work().string(); }
};

std::size_t count_hunks(std::string_view patch) {
  std::size_t hunks = 0;
  std::size_t at = 0;
  while (at < patch.size()) {
    if (patch.substr(at).starts_with("@@")) ++hunks;
    const auto next = patch.find('\n', at);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return hunks;
}

// Ten changed regions of 150 lines, each far from the next, so each is one hunk of about 30,000 bytes.
std::string big_file(char fill) {
  std::string text;
  for (int region = 0; region < 10; ++region) {
    for (int line = 0; line < 150; ++line)
      text += fmt::format("{}{:03}-{:03}\n", std::string(92, fill), region, line);
    for (int line = 0; line < 10; ++line) text += fmt::format("unchanged {} {}\n", region, line);
  }
  return text;
}

TEST_F(HostOpsRefDiffTest, AHugePatchKeepsItsHeaderAndTheWholeHunksThatFit) {
  const std::string before = repo_.commit_file("big.txt", big_file('a'), "before");
  const std::string after = repo_.commit_file("big.txt", big_file('b'), "after");
  const std::string full =
      repo_.git({"diff", "--no-color", "--unified=3", before + ".." + after, "--", "big.txt"});
  ASSERT_GT(full.size(), 262'144u);
  ASSERT_EQ(count_hunks(full), 10u);

  auto reply = value_of(ops_->git_diff_refs_patch(dir(), before, after, "big.txt"));
  EXPECT_EQ(reply["truncated"], true);
  EXPECT_EQ(reply["binary"], false);
  const std::string patch = reply["patch"];
  EXPECT_LE(patch.size(), 262'144u);
  EXPECT_EQ(count_hunks(patch), 8u);
  EXPECT_TRUE(full.starts_with(patch));
  EXPECT_TRUE(full.substr(patch.size()).starts_with("@@"));
  EXPECT_TRUE(patch.starts_with("diff --git"));
}

TEST_F(HostOpsRefDiffTest, SmallBinaryAndEmptyPatches) {
  const std::string first = repo_.head();
  repo_.write("image.bin", std::string("\x89PNG\0\0\x01\x02", 8));
  repo_.write("README.md", "changed\n");
  const std::string second = repo_.commit_all("binary and text");

  auto text = value_of(ops_->git_diff_refs_patch(dir(), " " + first + " ", second, " README.md "));
  EXPECT_EQ(text["truncated"], false);
  EXPECT_NE(std::string(text["patch"]).find("+changed"), std::string::npos);

  auto binary = value_of(ops_->git_diff_refs_patch(dir(), first, second, "image.bin"));
  EXPECT_TRUE(binary["patch"].is_null());
  EXPECT_EQ(binary["binary"], true);
  EXPECT_EQ(binary["truncated"], false);

  auto none = value_of(ops_->git_diff_refs_patch(dir(), second, second, "README.md"));
  EXPECT_EQ(none["patch"], "");
  EXPECT_EQ(none["binary"], false);
  EXPECT_EQ(none["truncated"], false);
  EXPECT_EQ(value_of(ops_->git_diff_refs_files(dir(), second, second)), nlohmann::json::array());
}

TEST_F(HostOpsRefDiffTest, RefsAndPathsAreCheckedBeforeGitRuns) {
  const std::string head = repo_.head();
  struct Case {
    std::string ref_a, ref_b, path, error;
  };
  const Case cases[] = {
      {"main..x", head, "README.md", "invalid ref: main..x"},
      {" main ", "a..b", "README.md", "invalid ref: a..b"},
      {"main", " -x ", "README.md", "invalid ref: -x"},
      {"main", "main", "   ", "file path is required"},
      {"main", "main", " -p ", "invalid file path: -p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(ops_->git_diff_refs_patch(dir(), c.ref_a, c.ref_b, c.path)), c.error);
  }
  EXPECT_EQ(error_of(ops_->git_diff_refs_files(dir(), "a..b", "main")), "invalid ref: a..b");
  EXPECT_EQ(error_of(ops_->git_diff_refs_contents(dir(), "a..b", "-x", "README.md")), "invalid ref: a..b");
  EXPECT_EQ(error_of(ops_->git_diff_refs_contents(dir(), "main", " -x", "README.md")), "invalid ref: -x");
}

TEST_F(HostOpsRefDiffTest, RenamedFilesCarryTheirOldPathOthersHaveNoSuchKey) {
  const std::string first = repo_.commit_file("old.txt", std::string(200, 'r') + "\n", "old");
  repo_.git({"mv", "old.txt", "new.txt"});
  repo_.write("README.md", "edited\n");
  const std::string second = repo_.commit_all("rename");

  auto files = value_of(ops_->git_diff_refs_files(dir(), " " + first, second + " "));
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    if (file["path"] == "new.txt") {
      EXPECT_EQ(file["status"], "renamed");
      EXPECT_EQ(file["old_path"], "old.txt");
    } else {
      EXPECT_EQ(file["path"], "README.md");
      EXPECT_EQ(file["status"], "modified");
      EXPECT_FALSE(file.contains("old_path"));
      EXPECT_EQ(file["additions"], 1);
      EXPECT_EQ(file["deletions"], 1);
    }
  }
}

TEST_F(HostOpsRefDiffTest, BothSidesOfAFileAtTwoRefs) {
  const std::string first = repo_.head();
  const std::string second = repo_.commit_file("README.md", "second\n", "second");
  auto contents = value_of(ops_->git_diff_refs_contents(dir(), "  " + first + "  ", second, "README.md"));
  EXPECT_EQ(contents["modified"], "second\n");
  EXPECT_EQ(contents["status"], "modified");
  EXPECT_EQ(contents["is_editable"], false);
  EXPECT_FALSE(contents.contains("binary_data"));
}

TEST_F(HostOpsRefDiffTest, LogPagesAndCherryPickContinueWithoutAPick) {
  repo_.commit_file("a.txt", "a\n", "second commit");
  repo_.commit_file("b.txt", "b\n", "third commit");
  auto page = value_of(ops_->git_log(dir(), std::nullopt, false, 1, 1, std::nullopt));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["subject"], "second commit");
  for (const char* key :
       {"hash", "short_hash", "author_name", "author_email", "timestamp", "body", "parents", "refs"})
    EXPECT_TRUE(page[0].contains(key)) << key;
  EXPECT_EQ(value_of(ops_->git_log(dir(), std::nullopt, false, 10, 5, std::nullopt)),
            nlohmann::json::array());

  auto failed = error_of(ops_->git_cherry_pick_continue(dir()));
  EXPECT_TRUE(failed.starts_with("git cherry-pick continue failed: ")) << failed;
}

}  // namespace
}  // namespace tavrin::engine::host_ops

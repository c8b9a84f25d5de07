#include "engine/git/history/commit_show.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

using tavrin::testing::TestRepo;

TEST(GitCommitShowTest, HashChecksComeFirst) {
  TestRepo repo = TestRepo::with_commit();
  std::string upper = repo.head();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& hash :
       {std::string("abc"), std::string(41, 'a'), upper, " " + repo.head(), std::string("HEAD")}) {
    EXPECT_EQ(commit_show(repo.work(), hash).error().message, "invalid commit hash: " + hash);
  }
  EXPECT_TRUE(commit_show(repo.work(), "abcd").error().message.starts_with("git show failed: "));
}

TEST(GitCommitShowTest, FilesWithStatusesOldPathsAndCounts) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("keep.txt", "a\nb\nc\nd\ne\nf\ng\n");
  repo.commit_all("base");
  repo.git({"mv", "keep.txt", "moved é.txt"});
  repo.write("image.bin", std::string("\0\1\2\3", 4));
  repo.write("README.md", "changed\n");
  std::string id = repo.commit_all("changes\n\nwith a body");

  auto detail = commit_show(repo.work(), id.substr(0, 4)).value();
  EXPECT_EQ(detail.commit.hash, id);
  EXPECT_EQ(detail.commit.subject, "changes");
  EXPECT_EQ(detail.commit.body, "with a body");
  std::map<std::string, ChangedFileEntry> by_path;
  for (const auto& file : detail.files) by_path[file.path] = file;
  ASSERT_EQ(detail.files.size(), 3u);
  EXPECT_EQ(by_path["moved é.txt"], (ChangedFileEntry{"moved é.txt", "keep.txt", "R", 0u, 0u}));
  EXPECT_EQ(by_path["image.bin"],
            (ChangedFileEntry{"image.bin", std::nullopt, "A", std::nullopt, std::nullopt}));
  EXPECT_EQ(by_path["README.md"].status, "M");
  EXPECT_EQ(core::write_json(by_path["image.bin"]),
            R"({"path":"image.bin","status":"A","additions":null,"deletions":null})");
}

TEST(GitCommitShowTest, EmptyCommitHasNoFiles) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"commit", "-q", "--allow-empty", "-m", "nothing"});
  auto detail = commit_show(repo.work(), repo.head()).value();
  EXPECT_TRUE(detail.files.empty());
  EXPECT_EQ(detail.commit.subject, "nothing");
}

TEST(GitCommitShowTest, MergeOfTheTwoListings) {
  std::vector<NumstatEntry> counts{
      {"a", 1u, 2u, std::nullopt}, {"b", 3u, 0u, "old-b"}, {"c", 0u, 0u, std::nullopt}};
  std::vector<CommitNameStatusEntry> statuses{
      {"A", "a", std::nullopt}, {"R", "c", "was-c"}, {"D", "gone", std::nullopt}};
  EXPECT_EQ(merge_changed_files(counts, statuses),
            (std::vector<ChangedFileEntry>{
                {"a", std::nullopt, "A", 1u, 2u}, {"b", "old-b", "M", 3u, 0u}, {"c", "was-c", "R", 0u, 0u}}));
}

}  // namespace
}  // namespace tavrin::engine::git::history

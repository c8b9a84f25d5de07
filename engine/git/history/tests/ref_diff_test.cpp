#include "engine/git/history/ref_diff.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

using tavrin::testing::TestRepo;

TEST(GitRefDiffTest, RefsAreTrimmedAndCheckedFirstRefFirst) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_EQ(diff_refs_files(repo.work(), " a..b ", "main").error().message, "invalid ref: a..b");
  EXPECT_EQ(diff_refs_files(repo.work(), "  ", "main").error().message, "invalid ref: ");
  EXPECT_EQ(count_ahead_behind(repo.work(), "-x", "@{u}").error().message, "invalid ref: -x");
  EXPECT_EQ(diff_refs_contents(repo.work(), "main", "x:y", "f").error().message, "invalid ref: x:y");
  EXPECT_EQ(diff_refs_patch(repo.work(), "main", "main", "   ").error().message, "file path is required");
  EXPECT_EQ(diff_refs_patch(repo.work(), "main", "main", "  -p").error().message, "invalid file path: -p");
}

TEST(GitRefDiffTest, ChangedFilesWithStatusesAndCounts) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("keep.txt", "a\nb\nc\nd\ne\nf\n");
  repo.write("gone.txt", "bye\n");
  std::string base = repo.commit_all("base");
  repo.git({"mv", "keep.txt", "moved.txt"});
  repo.git({"rm", "-q", "gone.txt"});
  repo.write("new file.bin", std::string("\0\1\2", 3));
  repo.write("README.md", "changed\nmore\n");
  repo.commit_all("changes");

  auto files = diff_refs_files(repo.work(), " " + base + " ", "HEAD").value();
  ASSERT_EQ(files.size(), 4u);
  std::map<std::string, GitFileStatus> by_path;
  for (const auto& file : files) by_path[file.path] = file;
  EXPECT_EQ(by_path["moved.txt"].status, "renamed");
  EXPECT_EQ(by_path["moved.txt"].old_path, "keep.txt");
  EXPECT_EQ(by_path["gone.txt"].status, "deleted");
  EXPECT_EQ(by_path["gone.txt"].deletions, 1u);
  EXPECT_EQ(by_path["new file.bin"].status, "added");
  EXPECT_EQ(by_path["new file.bin"].additions, std::nullopt);
  EXPECT_EQ(by_path["README.md"].status, "modified");
  EXPECT_EQ(by_path["README.md"].additions, 2u);
  EXPECT_FALSE(by_path["README.md"].staged);

  auto failed = diff_refs_files(repo.work(), "main", "nope");
  EXPECT_TRUE(failed.error().message.starts_with("git diff failed: ")) << failed.error().message;
}

TEST(GitRefDiffTest, ContentsByExistenceOfEachSide) {
  TestRepo repo = TestRepo::with_commit();
  std::string first = repo.head();
  repo.write("gone.txt", "old\n");
  std::string second = repo.commit_all("add gone");
  auto added = diff_refs_contents(repo.work(), first, second, "gone.txt").value();
  EXPECT_EQ(added.status, "added");
  EXPECT_EQ(added.original, "");
  EXPECT_EQ(added.modified, "old\n");
  EXPECT_FALSE(added.is_editable);
  EXPECT_FALSE(added.base.has_value());
  auto deleted = diff_refs_contents(repo.work(), second, first, "gone.txt").value();
  EXPECT_EQ(deleted.status, "deleted");
  EXPECT_EQ(deleted.modified, "");
  EXPECT_EQ(diff_refs_contents(repo.work(), first, second, "README.md")->status, "modified");
  EXPECT_EQ(diff_refs_contents(repo.work(), first, second, "none.txt").error().message,
            "File not found in either ref: none.txt (checked " + first + " and " + second + ")");

  repo.write("image.png", "not really a png");
  std::string third = repo.commit_all("png");
  auto png = diff_refs_contents(repo.work(), first, third, "image.png").value();
  EXPECT_EQ(png.status, "binary");
  EXPECT_EQ(png.mime_type, "image/png");
  EXPECT_EQ(png.binary_data, "bm90IHJlYWxseSBhIHBuZw==");
}

TEST(GitRefDiffTest, PatchOfAFile) {
  TestRepo repo = TestRepo::with_commit();
  std::string first = repo.head();
  repo.write("README.md", "changed\n");
  repo.write("blob.bin", std::string("\0\0\0", 3));
  std::string second = repo.commit_all("change");

  auto patch = diff_refs_patch(repo.work(), first, second, " README.md ").value();
  ASSERT_TRUE(patch.patch.has_value());
  EXPECT_TRUE(patch.patch->starts_with("diff --git a/README.md b/README.md\n"));
  EXPECT_NE(patch.patch->find("+changed\n"), std::string::npos);
  EXPECT_FALSE(patch.truncated);

  auto binary = diff_refs_patch(repo.work(), first, second, "blob.bin").value();
  EXPECT_EQ(core::write_json(binary), R"({"patch":null,"binary":true,"truncated":false})");
  EXPECT_EQ(diff_refs_patch(repo.work(), second, second, "README.md").value(), RefsPatch{});
  EXPECT_TRUE(diff_refs_patch(repo.work(), first, "nope", "README.md")
                  .error()
                  .message.starts_with("git diff failed: "));
}

TEST(GitRefDiffTest, LargePatchIsCutOnHunkBoundaries) {
  TestRepo repo = TestRepo::with_commit();
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + " of a long file\n";
  repo.commit_file("big.txt", text, "big");
  std::string first = repo.head();
  std::string changed;
  for (int i = 0; i < 40000; ++i) {
    changed += (i % 20 == 0 ? "CHANGED " : "line ") + std::to_string(i) + " of a long file\n";
  }
  repo.commit_file("big.txt", changed, "change every twentieth line");

  auto patch = diff_refs_patch(repo.work(), first, "HEAD", "big.txt").value();
  EXPECT_TRUE(patch.truncated);
  ASSERT_TRUE(patch.patch.has_value());
  EXPECT_LE(patch.patch->size(), kRefsPatchLimit);
  EXPECT_TRUE(patch.patch->ends_with(" of a long file\n"));
  // The next line of the full patch starts a hunk: nothing was cut inside one.
  std::string full = repo.git({"diff", first + "..HEAD", "--", "big.txt"});
  ASSERT_TRUE(full.starts_with(*patch.patch));
  EXPECT_TRUE(std::string_view(full).substr(patch.patch->size()).starts_with("@@"));
}

TEST(GitRefDiffTest, BoundedPatchLimits) {
  std::string header = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
  std::string hunk = "@@ -1 +1 @@\n-a\n+b\n";
  // Padding inside the header's last line keeps the structure: header, then one hunk.
  std::string exact = header.substr(0, header.size() - 1) +
                      std::string(kRefsPatchLimit - header.size() - hunk.size(), 'x') + "\n" + hunk;
  ASSERT_EQ(exact.size(), kRefsPatchLimit);
  EXPECT_EQ(bounded_patch(exact), (RefsPatch{exact, false, false}));

  std::string over = exact + "@@ -9 +9 @@\n-c\n+d\n";
  EXPECT_EQ(bounded_patch(over), (RefsPatch{exact, false, true}));

  std::string long_header = std::string(kRefsPatchLimit + 10, 'h') + "\n";
  EXPECT_EQ(bounded_patch(long_header + hunk), (RefsPatch{long_header, false, true}));
  std::string no_hunks(kRefsPatchLimit + 1, 'z');
  EXPECT_EQ(bounded_patch(no_hunks), (RefsPatch{no_hunks, false, true}));
  EXPECT_EQ(bounded_patch("Binary files a/x and b/x differ\r\n"), (RefsPatch{std::nullopt, true, false}));
  EXPECT_EQ(bounded_patch(""), RefsPatch{});
}

TEST(GitRefDiffTest, MergeBaseAndDistances) {
  TestRepo repo = TestRepo::with_commit();
  std::string base = repo.head();
  repo.git({"switch", "-q", "-c", "feature"});
  repo.commit_file("f1.txt", "1", "f1");
  repo.commit_file("f2.txt", "2", "f2");
  repo.git({"switch", "-q", "main"});
  repo.commit_file("m1.txt", "1", "m1");

  auto info = count_ahead_behind(repo.work(), " main ", "feature").value();
  EXPECT_EQ(info, (MergeBaseInfo{base, "main", "feature", 2u, 1u}));

  repo.git({"switch", "-q", "--orphan", "lonely"});
  repo.commit_file("l.txt", "l", "lonely root");
  auto unrelated = count_ahead_behind(repo.work(), "main", "lonely").value();
  EXPECT_FALSE(unrelated.sha.has_value());
  EXPECT_EQ(core::write_json(unrelated),
            R"({"sha":null,"resolved_a":"main","resolved_b":"lonely","ahead":1,"behind":2})");
  EXPECT_TRUE(
      count_ahead_behind(repo.work(), "main", "nope").error().message.starts_with("git merge-base failed: "));
}

}  // namespace
}  // namespace tavrin::engine::git::history

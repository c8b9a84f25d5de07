#include "engine/git/history/diff_contents.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "engine/git/media_types.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;

// A repository whose file "a.txt" is "one\n" in HEAD.
TestRepo repo_with_text() {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("a.txt", "one\n", "add a");
  return repo;
}

TEST(GitMediaTypesTest, TypesAndBinaryMedia) {
  struct Case {
    std::string_view extension;
    std::string_view type;
    bool binary;
  };
  for (const Case& c :
       {Case{"JPG", "image/jpeg", true}, Case{"JpEg", "image/jpeg", true}, Case{"HTM", "text/html", false},
        Case{"svg", "image/svg+xml", false}, Case{"ico", "image/x-icon", true},
        Case{"", "application/octet-stream", false}, Case{".png", "application/octet-stream", false},
        Case{"woff2", "font/woff2", true}, Case{"woff", "font/woff", true},
        Case{"woff3", "application/octet-stream", false}, Case{"pdf", "application/pdf", true},
        Case{"csv", "text/csv", false}, Case{"tsv", "text/tab-separated-values", false},
        Case{"mov", "video/quicktime", true}, Case{"flac", "audio/flac", true}}) {
    EXPECT_EQ(media_mime_type_for_extension(c.extension), c.type) << c.extension;
    EXPECT_EQ(is_binary_media_type(c.extension), c.binary) << c.extension;
  }
}

TEST(GitDiffContentsTest, PathChecksComeFirst) {
  TestRepo repo = repo_with_text();
  EXPECT_EQ(diff_contents(repo.work(), "", false, std::nullopt).error().message, "file path is empty");
  EXPECT_EQ(diff_contents(repo.work(), "../x", true, std::nullopt).error().message,
            "path outside working directory");
  EXPECT_EQ(file_diff(repo.work(), "../x", false).error().message, "path outside working directory");
}

TEST(GitDiffContentsTest, StagedSides) {
  TestRepo repo = repo_with_text();
  // Neither in HEAD nor in the index.
  auto absent = diff_contents(repo.work(), "nothing.txt", true, std::nullopt).value();
  EXPECT_EQ(absent.status, "added");
  EXPECT_EQ(absent.original, "");
  EXPECT_EQ(absent.modified, "");
  EXPECT_EQ(absent.base, DiffBase::Head);
  EXPECT_EQ(absent.language, "text");
  auto png = diff_contents(repo.work(), "picture.png", true, std::nullopt).value();
  EXPECT_EQ(png.status, "binary");
  EXPECT_FALSE(png.binary_data.has_value());
  EXPECT_FALSE(png.mime_type.has_value());

  // Emptied in the index: deleted by the text test.
  repo.write("a.txt", "");
  repo.git({"add", "a.txt"});
  auto emptied = diff_contents(repo.work(), "a.txt", true, std::nullopt).value();
  EXPECT_EQ(emptied.status, "deleted");
  EXPECT_EQ(emptied.original, "one\n");

  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  auto changed = diff_contents(repo.work(), "a.txt", true, DiffBase::Index).value();
  EXPECT_EQ(changed.status, "modified");
  EXPECT_EQ(changed.original, "one\n");
  EXPECT_EQ(changed.modified, "two\n");
  EXPECT_FALSE(changed.is_editable);
  EXPECT_EQ(core::write_json(changed),
            R"({"original":"one\n","modified":"two\n","language":"text","status":"modified",)"
            R"("is_editable":false,"base":"head"})");
}

TEST(GitDiffContentsTest, UnstagedTrackedFileAgainstEachBase) {
  TestRepo repo = repo_with_text();
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "three\n");

  auto plain = diff_contents(repo.work(), "a.txt", false, std::nullopt).value();
  EXPECT_EQ(plain.original, "two\n");  // the index
  EXPECT_EQ(plain.modified, "three\n");
  EXPECT_TRUE(plain.is_editable);
  EXPECT_EQ(plain.status, "modified");
  EXPECT_EQ(core::write_json(plain).find("\"base\""), std::string::npos);

  auto head = diff_contents(repo.work(), "a.txt", false, DiffBase::Head).value();
  EXPECT_EQ(head.original, "one\n");
  EXPECT_EQ(head.base, DiffBase::Head);

  // Added to the index, never committed.
  repo.write("new.txt", "fresh\n");
  repo.git({"add", "new.txt"});
  auto added = diff_contents(repo.work(), "new.txt", false, DiffBase::Head).value();
  EXPECT_EQ(added.status, "added");
  EXPECT_EQ(added.original, "");
  EXPECT_EQ(added.modified, "fresh\n");
}

TEST(GitDiffContentsTest, DeletedFromDiskLooksUpInTheOrderOfTheBase) {
  TestRepo repo = repo_with_text();
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  fs::remove(repo.work() / "a.txt");

  auto index = diff_contents(repo.work(), "a.txt", false, DiffBase::Index).value();
  EXPECT_EQ(index.status, "deleted");
  EXPECT_EQ(index.original, "staged\n");
  EXPECT_EQ(index.base, DiffBase::Index);
  EXPECT_FALSE(index.is_editable);

  auto absent = diff_contents(repo.work(), "a.txt", false, std::nullopt).value();
  EXPECT_EQ(absent.original, "one\n");
  EXPECT_FALSE(absent.base.has_value());

  // Only in the index: HEAD misses, so the index answers and says so.
  repo.write("only-index.txt", "idx\n");
  repo.git({"add", "only-index.txt"});
  fs::remove(repo.work() / "only-index.txt");
  auto fallback = diff_contents(repo.work(), "only-index.txt", false, DiffBase::Head).value();
  EXPECT_EQ(fallback.original, "idx\n");
  EXPECT_EQ(fallback.base, DiffBase::Index);
}

TEST(GitDiffContentsTest, UntrackedFiles) {
  TestRepo repo = repo_with_text();
  std::string late_nul(8192, 'x');
  late_nul += '\0';
  repo.write("late.txt", late_nul);
  auto late = diff_contents(repo.work(), "late.txt", false, DiffBase::Head).value();
  EXPECT_EQ(late.status, "untracked");
  EXPECT_TRUE(late.is_editable);
  EXPECT_EQ(late.base, DiffBase::Head);

  std::string early_nul = "ab";
  early_nul += '\0';
  repo.write("early.dat", early_nul);
  auto early = diff_contents(repo.work(), "early.dat", false, std::nullopt).value();
  EXPECT_EQ(early.status, "binary");
  EXPECT_FALSE(early.binary_data.has_value());

  EXPECT_TRUE(diff_contents(repo.work(), "missing.txt", false, std::nullopt)
                  .error()
                  .message.starts_with("Failed to read untracked file: No such file"));
  repo.write("latin1.txt", "caf\xE9\n");
  // The message names the file that is not text.
  EXPECT_EQ(diff_contents(repo.work(), "latin1.txt", false, std::nullopt).error().message,
            "Failed to read untracked file: " + (repo.work() / "latin1.txt").string() +
                ": stream did not contain valid UTF-8");
}

TEST(GitDiffContentsTest, InvalidUtf8TrackedFile) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("latin1.txt", "caf\xE9\n", "latin1");
  repo.write("latin1.txt", "caf\xE9!\n");
  EXPECT_EQ(diff_contents(repo.work(), "latin1.txt", false, std::nullopt).error().message,
            "Failed to read file: " + (repo.work() / "latin1.txt").string() +
                ": stream did not contain valid UTF-8");
  repo.git({"add", "latin1.txt"});
  auto staged = diff_contents(repo.work(), "latin1.txt", true, std::nullopt).value();
  EXPECT_EQ(staged.modified, "caf\xEF\xBF\xBD!\n");
}

TEST(GitDiffContentsTest, MediaPayloadUpToTenMebibytes) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("fits.png", std::string(kMediaPayloadLimit, 'p'));
  repo.write("over.png", std::string(kMediaPayloadLimit + 1, 'p'));
  auto fits = diff_contents(repo.work(), "fits.png", false, std::nullopt).value();
  EXPECT_EQ(fits.status, "binary");
  EXPECT_EQ(fits.mime_type, "image/png");
  ASSERT_TRUE(fits.binary_data.has_value());
  EXPECT_EQ(fits.binary_data->size(), kMediaPayloadLimit / 3 * 4 + 4);
  auto over = diff_contents(repo.work(), "over.png", false, std::nullopt).value();
  EXPECT_EQ(over.status, "binary");
  EXPECT_FALSE(over.binary_data.has_value());
  EXPECT_FALSE(over.mime_type.has_value());
}

TEST(GitDiffContentsTest, LanguageFromTheLastComponent) {
  TestRepo repo = TestRepo::with_commit();
  repo.write(".bashrc", "x\n");
  repo.write("dir.ts/main.rs", "fn main() {}\n");
  EXPECT_EQ(diff_contents(repo.work(), ".bashrc", false, std::nullopt)->language, "text");
  EXPECT_EQ(diff_contents(repo.work(), "dir.ts/main.rs", false, std::nullopt)->language, "rust");
}

TEST(GitFileDiffTest, UntrackedFileIsOneHunkOfAddedLines) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("new.rs", "a\r\nb\n");
  auto diff = file_diff(repo.work(), "new.rs", false).value();
  EXPECT_EQ(diff.language, "rust");
  ASSERT_EQ(diff.hunks.size(), 1u);
  EXPECT_EQ(diff.hunks[0].header, "@@ -0,0 +1,2 @@");
  EXPECT_FALSE(diff.hunks[0].raw.has_value());
  ASSERT_EQ(diff.hunks[0].lines.size(), 2u);
  EXPECT_EQ(diff.hunks[0].lines[0], (DiffLine{"add", "a", std::nullopt, 1}));
  EXPECT_EQ(diff.hunks[0].lines[1], (DiffLine{"add", "b", std::nullopt, 2}));
}

TEST(GitFileDiffTest, TrackedDiffKeepsEachHunksRawText) {
  TestRepo repo = TestRepo::with_commit();
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
  repo.commit_file("f.txt", text, "twenty lines");
  std::string changed = text;
  changed.replace(changed.find("line 2\n"), 7, "LINE 2\n");
  changed.replace(changed.find("line 19\n"), 8, "LINE 19\n");
  repo.write("f.txt", changed);

  auto unstaged = file_diff(repo.work(), "f.txt", false).value();
  ASSERT_EQ(unstaged.hunks.size(), 2u);
  EXPECT_TRUE(unstaged.hunks[0].raw->starts_with("@@ -1,5 +1,5 @@\n line 1\n-line 2\n+LINE 2\n"));
  EXPECT_TRUE(unstaged.hunks[1].raw->ends_with(" line 20\n"));
  EXPECT_TRUE(file_diff(repo.work(), "f.txt", true)->hunks.empty());
  repo.git({"add", "f.txt"});
  EXPECT_EQ(file_diff(repo.work(), "f.txt", true)->hunks.size(), 2u);
}

}  // namespace
}  // namespace tavrin::engine::git::history

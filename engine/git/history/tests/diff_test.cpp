#include "engine/git/history/diff.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

TEST(GitDiffTest, HunksAreNumberedFromTheirHeaders) {
  auto hunks = parse_diff_hunks(
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n"
      "@@ -3,3 +3,4 @@ fn main\n ctx\n-old\n+new\n+more\n\\ No newline at end of file\n"
      "@@ -20 +21 @@\n same");
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0].header, "@@ -3,3 +3,4 @@ fn main");
  EXPECT_EQ(hunks[0].lines, (std::vector<DiffLine>{{"context", "ctx", 3, 3},
                                                   {"delete", "old", 4, std::nullopt},
                                                   {"add", "new", std::nullopt, 4},
                                                   {"add", "more", std::nullopt, 5}}));
  EXPECT_EQ(hunks[1].lines, (std::vector<DiffLine>{{"context", "same", 20, 21}}));
  EXPECT_TRUE(parse_diff_hunks("no hunks here\n").empty());
}

TEST(GitDiffTest, UnifiedDiffBlocks) {
  std::string text =
      "preamble ignored\n"
      "diff --git a/src/x.rs b/src/x.rs\nnew file mode 100644\nindex 0000000..1111111\n--- /dev/null\n"
      "+++ b/src/x.rs\n@@ -0,0 +1 @@\n+fn x() {}\n"
      "diff --git a/old.md b/old.md\ndeleted file mode 100644\n--- a/old.md\n+++ /dev/null\n@@ -1 +0,0 "
      "@@\n-gone\n"
      "diff --git a/img.PNG b/img.PNG\nBinary files a/img.PNG and b/img.PNG differ\n"
      "diff --git \"a/caf\\303\\251.RS\" \"b/caf\\303\\251.RS\"\n--- \"a/caf\\303\\251.RS\"\r\n"
      "+++ \"b/caf\\303\\251.RS\"\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n"
      "diff --git nothing here\n"
      "diff --git a/m.txt b/m.txt\n--- a/m.txt\n+++ b/m.txt\n@@ -1 +1 @@\n-x\n+new file mode in text\n";
  auto files = parse_unified_diff(text);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].path, "src/x.rs");
  EXPECT_EQ(files[0].status, DiffFileStatus::Added);
  EXPECT_EQ(files[0].language, "rust");
  EXPECT_EQ(files[0].hunks.size(), 1u);
  EXPECT_EQ(files[1].path, "old.md");
  EXPECT_EQ(files[1].status, DiffFileStatus::Deleted);
  EXPECT_EQ(files[1].language, "markdown");
  EXPECT_EQ(files[2].path, "img.PNG");
  EXPECT_TRUE(files[2].hunks.empty());
  EXPECT_EQ(files[2].language, "text");
  EXPECT_EQ(files[3].path, "caf\xc3\xa9.RS");
  EXPECT_EQ(files[3].language, "rust");
  EXPECT_EQ(files[3].hunks[0].lines[1].content, "b");
  // The whole block is searched, so such a line marks the file as added.
  EXPECT_EQ(files[4].status, DiffFileStatus::Added);

  nlohmann::ordered_json json = core::to_ordered_json(files[1]);
  EXPECT_EQ(json.dump(),
            R"({"path":"old.md","status":"deleted","hunks":[{"header":"@@ -1 +0,0 @@","lines":[{"line_type":)"
            R"("delete","content":"gone","old_line":1,"new_line":null}]}],"language":"markdown"})");
}

TEST(GitDiffTest, CStyleQuoting) {
  EXPECT_EQ(unquote_c_style_path("plain.txt"), "plain.txt");
  EXPECT_EQ(unquote_c_style_path("\""), "\"");
  EXPECT_EQ(unquote_c_style_path("\"a\\tb\\nc\\\"d\\\\e\""), "a\tb\nc\"d\\e");
  EXPECT_EQ(unquote_c_style_path("\"caf\\303\\251\""), "caf\xc3\xa9");
  EXPECT_EQ(unquote_c_style_path("\"\\1010\""), "A0");  // three octal digits at most
  EXPECT_EQ(unquote_c_style_path("\"\\q\""), "q");
  EXPECT_EQ(unquote_c_style_path("\"end\\\""), "end");
  EXPECT_EQ(unquote_c_style_path("\"\\377\""), "\xef\xbf\xbd");
}

TEST(GitDiffTest, LanguageIds) {
  struct Case {
    std::string_view extension;
    std::string_view id;
  };
  for (const Case& c :
       {Case{"rs", "rust"}, Case{"RS", "rust"}, Case{"tsx", "typescript"}, Case{"mjs", "javascript"},
        Case{"csv", "plaintext"}, Case{"props", "xml"}, Case{"yml", "yaml"}, Case{"ps1", "powershell"},
        Case{"", "text"}, Case{"unknown", "text"}}) {
    EXPECT_EQ(language_id_for_path(c.extension), c.id) << c.extension;
  }
  EXPECT_EQ(path_extension("dir/.bashrc"), std::nullopt);
  EXPECT_EQ(path_extension("Makefile"), std::nullopt);
  EXPECT_EQ(path_extension("a/b.tar.gz"), "gz");
  EXPECT_EQ(path_extension("a/.."), std::nullopt);
  EXPECT_EQ(path_extension("a/b."), "");
}

TEST(GitDiffTest, NameStatus) {
  auto entries =
      parse_name_status("R100\ta.txt\tb.txt\nA\tx.txt\r\n\n  D\ty.txt  \nM\tz.txt\textra\nbroken\n");
  EXPECT_EQ(entries, (std::vector<NameStatusEntry>{{"b.txt", DiffFileStatus::Modified, "a.txt"},
                                                   {"x.txt", DiffFileStatus::Added, std::nullopt},
                                                   {"y.txt", DiffFileStatus::Deleted, std::nullopt},
                                                   {"z.txt", DiffFileStatus::Modified, std::nullopt}}));
  static constexpr char kZ[] = "R087\0old name\0new\tname\0A\0caf\xc3\xa9\0M\0m\0";
  std::string z(kZ, sizeof kZ - 1);
  EXPECT_EQ(parse_name_status_z(z),
            (std::vector<NameStatusEntry>{{"new\tname", DiffFileStatus::Modified, "old name"},
                                          {"caf\xc3\xa9", DiffFileStatus::Added, std::nullopt},
                                          {"m", DiffFileStatus::Modified, std::nullopt}}));
}

TEST(GitDiffTest, SplittingHunks) {
  std::string_view diff = "header\n@@ -1 +1 @@\n-a\n+b\n@@ -9 +9 @@\n-c\n+d";
  auto hunks = split_diff_hunks(diff);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0], "@@ -1 +1 @@\n-a\n+b\n");
  EXPECT_EQ(hunks[1], "@@ -9 +9 @@\n-c\n+d");
  EXPECT_TRUE(split_diff_hunks("no hunk\n@\n").empty());
}

TEST(GitDiffTest, BinaryProbe) {
  TempDir dir;
  tavrin::testing::write_file(dir / "empty", "");
  tavrin::testing::write_file(dir / "text", "hello\n");
  tavrin::testing::write_file(dir / "early", std::string("ab\0cd", 5));
  tavrin::testing::write_file(dir / "late", std::string(8192, 'a') + std::string(1, '\0'));
  EXPECT_FALSE(file_looks_binary(dir / "empty"));
  EXPECT_FALSE(file_looks_binary(dir / "text"));
  EXPECT_FALSE(file_looks_binary(dir / "missing"));
  EXPECT_TRUE(file_looks_binary(dir / "early"));
  EXPECT_FALSE(file_looks_binary(dir / "late"));
}

TEST(GitDiffTest, ReadsRealGitOutput) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("caf\xc3\xa9.txt", "a\nb\n", "add");
  repo.write("caf\xc3\xa9.txt", "a\nc\n");
  auto files = parse_unified_diff(repo.git({"diff"}));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "caf\xc3\xa9.txt");
  EXPECT_EQ(files[0].hunks[0].lines.size(), 3u);
}

}  // namespace
}  // namespace tavrin::engine::git::history

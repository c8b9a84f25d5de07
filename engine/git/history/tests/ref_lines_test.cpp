#include "engine/git/history/ref_lines.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

using tavrin::testing::TestRepo;

std::string numbered(int count, std::string_view end = "\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + std::string(end);
  return text;
}

TEST(GitRefLinesTest, ArgumentChecks) {
  TestRepo repo = TestRepo::with_commit();
  for (std::string_view rev : {"a:b", "a b", "a..b", "a@{1}", "-a", "+a", "main ", ""}) {
    EXPECT_EQ(read_ref_lines(repo.work(), rev, "README.md", 1, 10).error().message,
              "Invalid revision for diff context.")
        << rev;
  }
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "", 1, 10).error().message,
            "A file path is required for diff context.");
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", std::string_view("a\0b", 3), 1, 10).error().message,
            "A file path is required for diff context.");
  for (auto [start, count] : {std::pair{0u, 10u}, std::pair{1u, 0u}, std::pair{1u, 101u}}) {
    EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "README.md", start, count).error().message,
              "Diff context requires a positive start and 1\u2013100 lines.");
  }
  EXPECT_TRUE(read_ref_lines(repo.work(), "HEAD", "README.md", 1, 100).has_value());
}

TEST(GitRefLinesTest, WindowsAndWhetherMoreFollows) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("f.txt", numbered(10), "ten lines");
  auto middle = read_ref_lines(repo.work(), "HEAD", "f.txt", 3, 2).value();
  EXPECT_EQ(middle, (RefLines{3, {"line 3", "line 4"}, true}));
  EXPECT_EQ(core::write_json(middle), R"({"start_line":3,"lines":["line 3","line 4"],"has_more":true})");
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "f.txt", 9, 2).value(),
            (RefLines{9, {"line 9", "line 10"}, false}));
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "f.txt", 9, 5).value(),
            (RefLines{9, {"line 9", "line 10"}, false}));
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "f.txt", 50, 5).value(), (RefLines{50, {}, false}));

  repo.commit_file("f.txt", numbered(10) + "x", "one more byte");
  EXPECT_TRUE(read_ref_lines(repo.work(), "HEAD", "f.txt", 9, 2)->has_more);
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD~1", "f.txt", 9, 2)->has_more, false);
}

TEST(GitRefLinesTest, LineEnds) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("crlf.txt", "a\r\nb\r\nlast\r", "crlf");
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "crlf.txt", 1, 10)->lines,
            (std::vector<std::string>{"a", "b", "last\r"}));
}

TEST(GitRefLinesTest, BinaryAndSizeLimits) {
  TestRepo repo = TestRepo::with_commit();
  std::string early = "a\n" + std::string("b\0c\n", 4) + numbered(5);
  repo.commit_file("early.bin", early, "nul before the window");
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "early.bin", 4, 2).error().message,
            "Context is unavailable for binary files.");
  std::string late = numbered(5) + std::string("x\0y\n", 4);
  repo.commit_file("late.bin", late, "nul after the window");
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "late.bin", 1, 2)->lines,
            (std::vector<std::string>{"line 1", "line 2"}));

  std::string wide;
  for (int i = 0; i < 100; ++i) wide += std::string(699, 'w') + "\n";
  repo.commit_file("wide.txt", wide, "100 lines of 700 bytes");
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "wide.txt", 1, 100).error().message,
            "These context lines exceed the 64 KB preview limit.");
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "wide.txt", 1, 90)->lines.size(), 90u);
}

TEST(GitRefLinesTest, LongFileStopsEarly) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("long.txt", numbered(200000), "long");
  auto window = read_ref_lines(repo.work(), "HEAD", "long.txt", 100000, 3).value();
  EXPECT_EQ(window, (RefLines{100000, {"line 100000", "line 100001", "line 100002"}, true}));
}

TEST(GitRefLinesTest, MissingPathOrRevision) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_EQ(read_ref_lines(repo.work(), "HEAD", "nope.txt", 1, 5).error().message,
            "Could not read this file at the recorded revision.");
  EXPECT_EQ(read_ref_lines(repo.work(), "nope", "README.md", 1, 5).error().message,
            "Could not read this file at the recorded revision.");
  EXPECT_TRUE(read_ref_lines(repo.root() / "missing", "HEAD", "README.md", 1, 5)
                  .error()
                  .message.starts_with("Could not read diff context: "));
}

}  // namespace
}  // namespace tavrin::engine::git::history

#include "engine/git/stash.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::TestRepo;

TEST(GitStashTest, ListLines) {
  struct Case {
    std::string_view line;
    std::optional<StashEntry> entry;
  };
  for (const Case& c : {
           Case{"stash@{0}\tWIP on main: abc123 subject\t2024-01-01T10:00:00+00:00",
                StashEntry{0, "stash@{0}", "WIP on main: abc123 subject", "main",
                           "2024-01-01T10:00:00+00:00"}},
           Case{"stash@{12}\tOn feature/x: a note\t  ",
                StashEntry{12, "stash@{12}", "On feature/x: a note", "feature/x", std::nullopt}},
           Case{"stash@{+3}\tcustom subject",
                StashEntry{3, "stash@{+3}", "custom subject", std::nullopt, std::nullopt}},
           Case{"stash@{1}\tOn main without colon\tx",
                StashEntry{1, "stash@{1}", "On main without colon", std::nullopt, "x"}},
           Case{"stash@{}\tWIP on main: x\tdate", std::nullopt},
           Case{"stash@{-1}\tWIP on main: x\tdate", std::nullopt},
           Case{"stash@{18446744073709551616}\tx\ty", std::nullopt},
           Case{"refs/stash\tx\ty", std::nullopt},
       }) {
    EXPECT_EQ(parse_stash_list_line(c.line), c.entry) << c.line;
  }
}

TEST(GitStashTest, FailureTexts) {
  EXPECT_EQ(stash_apply_failure_text("", ""), "git stash apply failed");
  EXPECT_EQ(stash_apply_failure_text("", "  error: x  \n"), "error: x");
  EXPECT_EQ(stash_apply_failure_text("CONFLICT (modify/delete): x...\n", ""),
            "stash applied with merge conflicts: CONFLICT (modify/delete): x.");
  EXPECT_EQ(
      stash_apply_failure_text("CONFLICT (content): Merge conflict in a.\n",
                               "b.txt: needs merge\nThe stash entry is kept in case you need it again.\n"),
      "stash applied with merge conflicts: CONFLICT (content): Merge conflict in a.; b.txt: needs merge. "
      "The stash entry is kept.");
}

TEST(GitStashTest, PushListShowApplyDrop) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_TRUE(stash_list(repo.work()).value().empty());
  EXPECT_EQ(stash_push(repo.work(), std::nullopt, false).error().message, "nothing to stash");

  repo.write("README.md", "changed\n");
  repo.write("new.rs", "fn main() {}\n");
  ASSERT_TRUE(stash_push(repo.work(), "  my note  ", true).has_value());
  EXPECT_FALSE(std::filesystem::exists(repo.work() / "new.rs"));
  repo.write("README.md", "second\n");
  ASSERT_TRUE(stash_push(repo.work(), "   ", false).has_value());

  auto entries = stash_list(repo.work()).value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].message, "On main: my note");
  EXPECT_EQ(entries[1].branch, "main");
  EXPECT_TRUE(entries[0].message.starts_with("WIP on main: ")) << entries[0].message;
  EXPECT_TRUE(entries[0].timestamp.has_value());

  auto files = stash_show(repo.work(), 1).value();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "README.md");
  EXPECT_EQ(files[1].path, "new.rs");
  EXPECT_EQ(files[1].language, "rust");
  EXPECT_EQ(core::write_json(files[1].hunks[0].lines[0]),
            R"({"line_type":"add","content":"fn main() {}","old_line":null,"new_line":1})");

  ASSERT_TRUE(stash_drop(repo.work(), 0).has_value());
  ASSERT_TRUE(stash_apply(repo.work(), 0).has_value());
  EXPECT_EQ(tavrin::testing::read_file(repo.work() / "new.rs"), "fn main() {}\n");
  EXPECT_EQ(stash_list(repo.work())->size(), 1u);
  EXPECT_TRUE(stash_drop(repo.work(), 5).error().message.starts_with("git stash drop failed: "));
  EXPECT_TRUE(stash_show(repo.work(), 5).error().message.starts_with("git stash show failed: "));
}

TEST(GitStashTest, PopWithConflictsKeepsTheEntry) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("a.txt", "a\n", "a");
  repo.commit_file("b.txt", "b\n", "b");
  repo.write("a.txt", "stashed a\n");
  repo.write("b.txt", "stashed b\n");
  ASSERT_TRUE(stash_push(repo.work(), std::nullopt, false).has_value());
  repo.write("a.txt", "committed a\n");
  repo.write("b.txt", "committed b\n");
  repo.commit_all("conflicting");

  auto popped = stash_pop(repo.work(), 0);
  ASSERT_FALSE(popped.has_value());
  EXPECT_EQ(popped.error().message,
            "stash applied with merge conflicts: CONFLICT (content): Merge conflict in a.txt; "
            "CONFLICT (content): Merge conflict in b.txt. The stash entry is kept.");
  EXPECT_EQ(stash_list(repo.work())->size(), 1u);

  repo.git({"reset", "-q", "--hard"});
  repo.write("a.txt", "local edit\n");
  auto refused = stash_apply(repo.work(), 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("a.txt"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace tavrin::engine::git

#include "engine/git/worktrees/worktree_meta.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "core/log.hpp"
#include "engine/git/runners.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::read_file;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;
using tavrin::testing::write_file;

fs::path meta_file(const fs::path& common_dir) {
  return common_dir / "tavrin-worktrees.json";
}

struct BadInput {
  const char* name;
  const char* text;
};

class SidecarBadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(SidecarBadInputTest, ReadsAsEmptyAndTheNextUpdateRewritesIt) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path common = repo.work() / ".git";
  write_file(meta_file(common), GetParam().text);

  EXPECT_TRUE(read_worktree_sidecar(common).empty());
  EXPECT_EQ(read_file(meta_file(common)), GetParam().text) << "reading leaves a damaged file alone";

  ASSERT_TRUE(set_worktree_meta(repo.work(), "feature", "main").has_value());
  EXPECT_EQ(read_file(meta_file(common)),
            "{\n  \"version\": 1,\n  \"worktrees\": {\n    \"feature\": {\n      \"base_ref\": \"main\"\n    "
            "}\n  }\n}");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SidecarBadInputTest,
    ::testing::Values(
        BadInput{"DuplicateVersion", R"({"version": 1, "version": 1, "worktrees": {}})"},
        BadInput{"DuplicateWorktrees", R"({"worktrees": {}, "worktrees": {}})"},
        BadInput{"DuplicateEntryField", R"({"worktrees": {"a": {"base_ref": "x", "base_ref": "y"}}})"},
        BadInput{"TrailingText", R"({"worktrees": {}} x)"}, BadInput{"TwoValues", R"({} {})"},
        BadInput{"TrailingComma", R"({"worktrees": {},})"},
        BadInput{"NegativePrNumber", R"({"worktrees": {"a": {"pr_number": -1}}})"},
        BadInput{"PrNumberTooLarge", R"({"worktrees": {"a": {"pr_number": 18446744073709551616}}})"},
        BadInput{"FractionalPrNumber", R"({"worktrees": {"a": {"pr_number": 1.5}}})"},
        BadInput{"WrongShape", R"({"worktrees": []})"}, BadInput{"NotJson", "garbage"},
        BadInput{"NotUtf8", "{\"worktrees\": {\"\xff\": {}}}"}, BadInput{"Empty", ""},
        BadInput{"TooLongArray", R"([1, {}, 3])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorktreeSidecarTest, TolerantReadingRules) {
  struct Case {
    const char* text;
    WorktreeMetaMap expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {" \t\r\n{\"worktrees\": {\"a\": {\"base_ref\": \"main\"}}}\n ", {{"a", {"main", {}, {}}}}},
      {R"({"version": 7, "extra": [1, 2], "worktrees": {"a": {"pr_number": 42, "pr_url": "u", "x": 1}}})",
       {{"a", {{}, 42, "u"}}}},
      {R"({"worktrees": {"a": {"base_ref": null, "pr_number": null, "pr_url": null}}})", {{"a", {}}}},
      {R"({"worktrees": {"a": {"base_ref": "one"}, "a": {"base_ref": "two"}}})", {{"a", {"two", {}, {}}}}},
      {R"([1, {"a": {"base_ref": "x"}}])", {{"a", {"x", {}, {}}}}},
      {R"([3])", {}},
      {R"({"worktrees": {"a": ["r", 5, "u"]}})", {{"a", {"r", 5, "u"}}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(meta_file(dir.path()), c.text);
    EXPECT_EQ(read_worktree_sidecar(dir.path()), c.expected) << c.text;
  }
  fs::remove(meta_file(dir.path()));
  EXPECT_TRUE(read_worktree_sidecar(dir.path()).empty()) << "a missing file reads as empty";
}

TEST(WorktreeSidecarTest, WritesVersionOneInItsOwnShape) {
  TempDir dir;
  const fs::path common = dir / "nested" / "common";
  SidecarFile file{7, {{"b", {{}, 9, "https://x/9"}}, {"a", {"main", {}, {}}}}};
  ASSERT_TRUE(write_worktree_sidecar(common, SidecarFile{1, file.worktrees}).has_value());
  EXPECT_EQ(
      read_file(meta_file(common)),
      "{\n  \"version\": 1,\n  \"worktrees\": {\n    \"a\": {\n      \"base_ref\": \"main\"\n    },\n"
      "    \"b\": {\n      \"base_ref\": null,\n      \"pr_number\": 9,\n      \"pr_url\": \"https://x/9\"\n"
      "    }\n  }\n}");
  ASSERT_TRUE(write_worktree_sidecar(common, SidecarFile{}).has_value());
  EXPECT_EQ(read_file(meta_file(common)), "{\n  \"version\": 1,\n  \"worktrees\": {}\n}");
}

TEST(WorktreeSidecarTest, UpdatesKeepOtherFieldsAndRewriteAHigherVersionAsOne) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path common = repo.work() / ".git";
  write_file(
      meta_file(common),
      R"({"version": 7, "worktrees": {"pr": {"base_ref": "old", "pr_number": 5, "pr_url": "https://h/5"}}})");

  ASSERT_TRUE(set_worktree_meta(repo.work(), "pr", "new").has_value());
  EXPECT_EQ(read_worktree_sidecar(common), (WorktreeMetaMap{{"pr", {"new", 5, "https://h/5"}}}));
  EXPECT_NE(read_file(meta_file(common)).find("\"version\": 1"), std::string::npos);

  ASSERT_TRUE(remove_worktree_meta(repo.work(), "pr").has_value());
  EXPECT_EQ(read_file(meta_file(common)), "{\n  \"version\": 1,\n  \"worktrees\": {}\n}");
}

TEST(WorktreeSidecarTest, RemovingAnAbsentBranchDoesNotTouchTheFile) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path file = meta_file(repo.work() / ".git");
  ASSERT_TRUE(set_worktree_meta(repo.work(), "a", "main").has_value());
  const std::string before = read_file(file);
  const auto stamp = fs::last_write_time(file) - std::chrono::hours(1);
  fs::last_write_time(file, stamp);

  ASSERT_TRUE(remove_worktree_meta(repo.work(), "b").has_value());
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_EQ(read_file(file), before);
}

TEST(WorktreeSidecarTest, LinkedWorktreesShareTheFileOfTheCommonDirectory) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path linked = repo.root() / "linked";
  repo.git({"worktree", "add", "-b", "side", linked.string()});
  ASSERT_TRUE(set_worktree_meta(linked, "side", "main").has_value());
  EXPECT_TRUE(fs::exists(meta_file(repo.work() / ".git")));
  EXPECT_EQ(read_worktree_sidecar_for_repo(repo.work()), (WorktreeMetaMap{{"side", {"main", {}, {}}}}));
}

TEST(WorktreeSidecarTest, OutsideARepository) {
  TempDir dir;
  auto set = set_worktree_meta(dir.path(), "a", "main");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message, "could not resolve git common dir");
  EXPECT_TRUE(remove_worktree_meta(dir.path(), "a").has_value());
  EXPECT_TRUE(read_worktree_sidecar_for_repo(dir.path()).empty());
}

TEST(WorktreeSidecarTest, AFailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  // A non-empty directory in the file's place cannot be renamed over.
  fs::create_directories(meta_file(dir.path()) / "inside");

  auto written = write_worktree_sidecar(dir.path(), SidecarFile{});
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message.starts_with("rename sidecar: ")) << written.error().message;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"tavrin-worktrees.json"}));
  EXPECT_TRUE(fs::exists(meta_file(dir.path()) / "inside"));
}

TEST(WorktreeSidecarTest, ErrorsNameTheFailingStep) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto created = write_worktree_sidecar(dir / "file" / "below", SidecarFile{});
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().message.starts_with("create sidecar dir: ")) << created.error().message;

  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto opened = write_worktree_sidecar(dir / "locked", SidecarFile{});
  fs::permissions(dir / "locked", fs::perms::owner_all);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().message.starts_with("open sidecar tmp: ")) << opened.error().message;
}

TEST(WorktreeSidecarTest, ConcurrentUpdatesLoseNothing) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path linked = repo.root() / "linked";
  repo.git({"worktree", "add", "-b", "side", linked.string()});
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // Half through the main checkout, half through the linked worktree: one lock.
    const fs::path dir = i % 2 == 0 ? repo.work() : linked;
    writers.emplace_back([dir, i] { ASSERT_TRUE(set_worktree_meta(dir, "b" + std::to_string(i), "main")); });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(read_worktree_sidecar_for_repo(repo.work()).size(), 8u);
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees

#include "engine/git/history/assistant_history.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "core/text.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A data root with one assistant folder whose repository has a baseline commit.
struct Assistant {
  TempDir root;
  fs::path folder = root / "assistants" / std::string(kId);

  explicit Assistant(bool with_repo = true) {
    tavrin::testing::isolate_git_environment();
    fs::create_directories(folder);
    if (!with_repo) return;
    tavrin::testing::write_file(folder / "persona.md", "persona v1\n");
    tavrin::testing::git(folder, {"--git-dir=.assistant-git", "--work-tree=.", "init", "-q"});
    EXPECT_TRUE(commit("initial: assistant repo baseline").value().has_value());
  }
  Result<std::optional<std::string>, GitError> commit(std::string_view message) const {
    return commit_state_git_repo(folder, kAssistantGitDir, kAssistantRepoIgnore, message,
                                 kAssistantUserIdentity);
  }
  std::string head() const {
    return tavrin::testing::trimmed(
        tavrin::testing::git(folder, {"--git-dir=.assistant-git", "rev-parse", "HEAD"}));
  }
};

TEST(GitAssistantHistoryTest, FolderAndHashChecks) {
  Assistant a;
  EXPECT_EQ(assistant_history(a.root.path(), "not-a-uuid", 10, 0, std::nullopt).error().message,
            "invalid assistant id 'not-a-uuid'");
  EXPECT_EQ(assistant_history(a.root.path(), "00000000-0000-0000-0000-000000000001", 10, 0, std::nullopt)
                .error()
                .message,
            "assistant '00000000-0000-0000-0000-000000000001' not found");
  for (std::string_view hash : {"abc", "ABCD", " abcd", "0123456789012345678901234567890123456789a"}) {
    EXPECT_EQ(assistant_history_show(a.root.path(), kId, hash).error().message,
              "invalid commit hash: " + core::rust_debug_string(hash));
    EXPECT_EQ(assistant_history_diff(a.root.path(), kId, hash, "x").error().message,
              "invalid commit hash: " + core::rust_debug_string(hash));
  }
}

TEST(GitAssistantHistoryTest, MissingRepository) {
  Assistant a(false);
  EXPECT_TRUE(assistant_history(a.root.path(), kId, 20, 0, std::nullopt).value().empty());
  for (auto result : {assistant_history_show(a.root.path(), kId, "abcd").error(),
                      assistant_history_diff(a.root.path(), kId, "abcd", "x").error(),
                      assistant_history_revert(a.root.path(), kId, "abcd", "x").error()}) {
    EXPECT_EQ(result.message, "assistant git repo not initialized");
  }
}

TEST(GitAssistantHistoryTest, LogShowAndDiff) {
  Assistant a;
  EXPECT_EQ(tavrin::testing::read_file(a.folder / ".gitignore"), kAssistantRepoIgnore);
  std::string baseline = a.head();
  tavrin::testing::write_file(a.folder / "persona.md", "persona v2\n");
  tavrin::testing::write_file(a.folder / "image.png", std::string("\x89PNG\0\0", 6));
  tavrin::testing::write_file(a.folder / "channel.jsonl", "ignored\n");
  std::string second = a.commit("user: edit persona").value().value();
  EXPECT_EQ(a.commit("nothing changed").value(), std::nullopt);

  auto log = assistant_history(a.root.path(), kId, 20, 0, "  ").value();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].subject, "user: edit persona");
  EXPECT_EQ(log[0].author_name, "Tavrin User");
  EXPECT_EQ(assistant_history(a.root.path(), kId, 20, 1, std::nullopt)->at(0).hash, baseline);
  EXPECT_EQ(assistant_history(a.root.path(), kId, 20, 0, "EDIT")->size(), 1u);

  auto detail = assistant_history_show(a.root.path(), kId, second).value();
  EXPECT_EQ(detail.files.size(), 2u);  // channel.jsonl is ignored

  auto changed = assistant_history_diff(a.root.path(), kId, second, "persona.md").value();
  EXPECT_EQ(changed.status, "modified");
  EXPECT_EQ(changed.original, "persona v1\n");
  EXPECT_EQ(changed.modified, "persona v2\n");
  EXPECT_FALSE(changed.is_editable);
  EXPECT_EQ(assistant_history_diff(a.root.path(), kId, baseline, "persona.md")->status, "added");
  auto png = assistant_history_diff(a.root.path(), kId, second, "image.png").value();
  EXPECT_EQ(png.status, "binary");
  EXPECT_FALSE(png.binary_data.has_value());
  EXPECT_EQ(assistant_history_diff(a.root.path(), kId, second, "none.md").error().message,
            "file not found in commit " + second + " or its parent: none.md");

  fs::remove(a.folder / "persona.md");
  std::string third = a.commit("user: delete persona").value().value();
  auto deleted = assistant_history_diff(a.root.path(), kId, third, "persona.md").value();
  EXPECT_EQ(deleted.status, "deleted");
  EXPECT_EQ(deleted.modified, "");
}

TEST(GitAssistantHistoryTest, Revert) {
  Assistant a;
  std::string baseline = a.head();
  tavrin::testing::write_file(a.folder / "persona.md", "persona v2\n");
  tavrin::testing::write_file(a.folder / "notes.md", "notes\n");
  a.commit("user: edit").value();

  auto reverted = assistant_history_revert(a.root.path(), kId, baseline, "persona.md").value();
  EXPECT_EQ(reverted.subject, "user: revert persona.md to " + baseline.substr(0, 7));
  EXPECT_EQ(tavrin::testing::read_file(a.folder / "persona.md"), "persona v1\n");
  EXPECT_EQ(assistant_history_revert(a.root.path(), kId, baseline, "persona.md").error().message,
            "persona.md is already at the state of commit " + baseline.substr(0, 7));

  // A file that did not exist at the commit is removed.
  auto removed = assistant_history_revert(a.root.path(), kId, baseline, "notes.md").value();
  EXPECT_EQ(removed.subject, "user: revert notes.md to " + baseline.substr(0, 7));
  EXPECT_FALSE(fs::exists(a.folder / "notes.md"));

  tavrin::testing::write_file(a.folder / "persona.md", "local edit\n");
  EXPECT_EQ(assistant_history_revert(a.root.path(), kId, baseline, "persona.md").error().message,
            "persona.md has uncommitted changes \u2014 commit or discard them before reverting");
  EXPECT_EQ(tavrin::testing::read_file(a.folder / "persona.md"), "local edit\n");
}

TEST(GitAssistantHistoryTest, WorkbenchPaths) {
  struct Case {
    std::string_view path;
    std::string_view error;
  };
  for (const Case& c :
       {Case{"  ", "workbench path is empty"}, Case{"/abs", "workbench path \"/abs\" must be relative"},
        Case{"\\abs", "workbench path \"\\\\abs\" must be relative"},
        Case{"C:x", "workbench path \"C:x\" must not include a Windows drive prefix"},
        Case{"a/../b", "workbench path \"a/../b\" must not contain '.' or '..' segments"},
        Case{"a//b", "workbench path \"a//b\" has an empty segment (doubled separator?)"},
        Case{std::string_view("a\0b", 3), "workbench path \"a\\0b\" contains a NUL byte"}}) {
    auto result = validate_workbench_path(c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().message, c.error);
  }
  EXPECT_TRUE(validate_workbench_path(" notes/today.md ").has_value());
}

TEST(GitAssistantHistoryTest, BrowseWorkbench) {
  Assistant a(false);
  auto empty = browse_workbench(a.root.path(), kId, "").value();
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(fs::is_directory(a.folder / "workbench"));

  tavrin::testing::write_file(a.folder / "workbench/docs/readme.md", "x");
  tavrin::testing::write_file(a.folder / "workbench/.hidden", "x");
  auto root = browse_workbench(a.root.path(), kId, " ").value();
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, "docs");
  EXPECT_EQ(browse_workbench(a.root.path(), kId, "docs")->at(0).name, "readme.md");
  EXPECT_EQ(browse_workbench(a.root.path(), kId, "docs/readme.md").error().message,
            "workbench/docs/readme.md is not a directory");
  EXPECT_EQ(browse_workbench(a.root.path(), kId, "../x").error().message,
            "workbench path \"../x\" must not contain '.' or '..' segments");

  fs::create_directory_symlink(a.root.path(), a.folder / "workbench/out");
  EXPECT_EQ(browse_workbench(a.root.path(), kId, "out").error().message,
            "workbench path \"out\" would escape the workbench directory");
}

}  // namespace
}  // namespace tavrin::engine::git::history

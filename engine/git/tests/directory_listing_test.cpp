#include "engine/git/directory_listing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

std::vector<std::string> names(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> list;
  for (const auto& e : entries) list.push_back(e.name);
  return list;
}

TEST(GitDirectoryListingTest, OrderAttributesAndHiddenEntries) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  for (const char* name : {"b", "A", "c", ".hidden", "\xc3\x89t\xc3\xa9.md", "archive.tar.gz"}) {
    tavrin::testing::write_file(dir / name, "12345");
  }
  fs::create_directories(dir / "z");
  fs::create_directory_symlink(dir / "z", dir / "link");

  auto listed = list_directory(dir.path().string(), false).value();
  EXPECT_EQ(names(listed),
            (std::vector<std::string>{"z", "A", "archive.tar.gz", "b", "c", "link", "\xc3\x89t\xc3\xa9.md"}));
  const DirectoryEntry& z = listed[0];
  EXPECT_TRUE(z.is_dir);
  EXPECT_EQ(z.size, 0u);
  EXPECT_EQ(z.path, (dir / "z").string());
  const DirectoryEntry& link = listed[5];
  EXPECT_FALSE(link.is_dir);
  EXPECT_TRUE(link.is_symlink);
  EXPECT_EQ(link.size, (dir / "z").string().size());
  EXPECT_EQ(listed[2].extension, "gz");
  EXPECT_EQ(listed[1].size, 5u);
  EXPECT_TRUE(listed[1].modified.has_value());
  // Outside a repository git gives no answer: no entry carries a mark.
  for (const auto& e : listed) EXPECT_EQ(e.is_git_ignored, std::nullopt) << e.name;

  auto with_hidden = list_directory(dir.path().string(), true).value();
  ASSERT_EQ(with_hidden.size(), 8u);
  EXPECT_EQ(with_hidden[1].name, ".hidden");
  EXPECT_TRUE(with_hidden[1].is_hidden);
  EXPECT_EQ(with_hidden[1].extension, "");

  // Listing through a link to a directory works.
  EXPECT_TRUE(list_directory((dir / "link").string(), false).value().empty());

  nlohmann::ordered_json json = core::to_ordered_json(listed[1]);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "is_symlink", "size", "modified",
                                            "extension", "is_hidden"}));
}

TEST(GitDirectoryListingTest, GitIgnoreMarks) {
  TestRepo repo = TestRepo::with_commit();
  repo.write(".gitignore", "target/\n*.log\n");
  fs::create_directories(repo.work() / "target");
  repo.write("app.log", "x");
  repo.write("src/main.rs", "fn main() {}");
  auto listed = list_directory(repo.work().string(), false).value();
  for (const auto& e : listed) {
    ASSERT_TRUE(e.is_git_ignored.has_value()) << e.name;
    bool expected = e.name == "target" || e.name == "app.log";
    EXPECT_EQ(*e.is_git_ignored, expected) << e.name;
  }
  nlohmann::ordered_json json = core::to_ordered_json(listed.front());
  EXPECT_TRUE(json.contains("is_git_ignored"));
}

TEST(GitDirectoryListingTest, ErrorsAndEmptyDirectories) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  tavrin::testing::write_file(dir / "file", "x");
  EXPECT_EQ(list_directory((dir / "file").string(), false).error().message,
            "Path is not a directory: " + (dir / "file").string());
  EXPECT_EQ(list_directory((dir / "missing").string(), false).error().message,
            "Directory not found: " + (dir / "missing").string());
  fs::create_directories(dir / "empty");
  // No entry, so git is not asked at all.
  ScopedEnv path("PATH", (dir / "empty").string());
  EXPECT_TRUE(list_directory((dir / "empty").string(), true).value().empty());
}

TEST(GitDirectoryListingTest, HomeDirectory) {
  TempDir home;
  tavrin::testing::write_file(home / "in-home.txt", "x");
  ScopedEnv set_home("HOME", home.path().string());
  auto listed = list_directory("~", false).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, (home / "in-home.txt").string());
}

}  // namespace
}  // namespace tavrin::engine::git

#include "engine/data_root/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::data_root {
namespace {

TEST(Storage, CreatesTheStandardFoldersOwnerOnly) {
  tavrin::testing::TempDir dir;
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "audit");
  ::chmod((root / "audit").c_str(), 0755);
  auto storage = open_storage(root);
  ASSERT_TRUE(storage) << storage.error().display();
  EXPECT_EQ(storage->settings.cloud.environment, "production");
  for (const char* name :
       {"work-items", "tavrins", "workflow-runs", "claude/sessions", "codex/sessions", "methodologies",
        "projects", "chunk-wal", "schedule-runs", "harness-accounts", "plugins"}) {
    struct stat info {};
    ASSERT_EQ(::stat((root / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << name;
  }
  struct stat audit {};
  ASSERT_EQ(::stat((root / "audit").c_str(), &audit), 0);
  EXPECT_EQ(audit.st_mode & 0777, 0755u) << "an existing folder keeps its mode";
}

TEST(Storage, UnusableRootOrSettingsFailTheOpen) {
  tavrin::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(open_storage(dir.path() / "file" / "root"));
  std::ofstream(dir.path() / "config.toml") << "not toml [";
  auto broken = open_storage(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().display().empty());
}

}  // namespace
}  // namespace tavrin::engine::data_root

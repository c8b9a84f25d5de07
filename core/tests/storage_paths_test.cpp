#include "core/storage_paths.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavrin::core {
namespace {

using testing::ScopedEnv;

TEST(StorageRoot, ResolvesFromTheEnvironmentThenTheHome) {
  struct Case {
    std::optional<std::string> tavrin_root;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/root", "/home/u", "/data/root"},
      {"relative/dir", "/home/u", "relative/dir"},
      {"", "/home/u", "/home/u/.tavrin"},
      {std::nullopt, "/home/u", "/home/u/.tavrin"},
  };
  for (const auto& c : cases) {
    ScopedEnv root("TAVRIN_ROOT", c.tavrin_root);
    ScopedEnv home("HOME", c.home);
    auto resolved = storage_root();
    ASSERT_TRUE(resolved) << resolved.error().display();
    EXPECT_EQ(resolved->string(), c.expected);
  }
}

TEST(StorageRoot, FallsBackToThePasswordDatabaseWithoutHome) {
  ScopedEnv root("TAVRIN_ROOT", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto resolved = storage_root();
  auto from_passwd = home_dir();
  if (!from_passwd) {
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().display(), "Configuration error: Could not determine home directory");
    return;
  }
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, *from_passwd / ".tavrin");
  EXPECT_FALSE(home_dir_from_env());
}

TEST(StoragePaths, JoinsFixedNamesWithoutTouchingTheDisk) {
  auto paths = StoragePaths::create("/nonexistent/data");
  EXPECT_EQ(paths.claude_sessions, "/nonexistent/data/claude/sessions");
  EXPECT_EQ(paths.codex_sessions, "/nonexistent/data/codex/sessions");
  EXPECT_EQ(paths.config_file, "/nonexistent/data/config.toml");
  EXPECT_EQ(paths.harness_accounts_dir, "/nonexistent/data/harness-accounts");
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/data"));
  auto relative = StoragePaths::create("relative/dir");
  EXPECT_EQ(relative.work_items, "relative/dir/work-items");
}

TEST(CoreError, DisplaysPayloadsBehindTheirPrefixes) {
  EXPECT_EQ(CoreError::work_item_not_found("abc").display(), "Work item not found: abc");
  EXPECT_EQ(CoreError::storage("poisoned lock: another task failed inside").display(),
            "Storage error: poisoned lock: another task failed inside");
  auto io = CoreError::io(IoError::from_errno("open", "/x/y", ENOENT));
  EXPECT_EQ(io.display(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(io.code(), "io");
  EXPECT_EQ(CoreError::work_item_not_found("abc").debug(), "WorkItemNotFound(\"abc\")");
}

}  // namespace
}  // namespace tavrin::core

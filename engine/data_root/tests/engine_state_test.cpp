#include "engine/data_root/engine_state.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/file_lock.hpp"
#include "core/log.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::data_root {
namespace {

using tavrin::testing::read_file;
using tavrin::testing::TempDir;
using tavrin::testing::write_file;

TEST(EngineState, MissingFileReadsAsDefaults) {
  TempDir root;
  auto read = read_engine_state(root.path());
  EXPECT_EQ(read.source, EngineStateSource::Missing);
  EXPECT_EQ(read.state.append_template_version, "v0");
  EXPECT_EQ(read.state, EngineState{});
}

TEST(EngineState, ReadsKeysInAnyOrderAndIgnoresUnknownOnes) {
  struct Case {
    std::string text;
    std::optional<EngineState> expected;  // none: the defaults after a parse failure
  };
  EngineState layout_only;
  layout_only.layout_version = 2;
  EngineState full{"v20", 2, 1, 1, 0};
  const std::vector<Case> cases = {
      {"layout_version: 2\n", layout_only},
      {"", EngineState{}},
      {"orchestration_version: 0\nfuture_key: [1, 2]\nlayout_version: 2\nschedule_runs_version: 1\n"
       "append_template_version: v20\ndelegation_inbox_version: 1\n",
       full},
      {"layout_version: 2\nlayout_version: 3\n", std::nullopt},
      {"layout_version: two\n", std::nullopt},
      {"plain words\n", std::nullopt},
      {"{{{", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir root;
    write_file(root / "engine-state.yaml", c.text);
    log::ScopedCapture capture;
    auto read = read_engine_state(root.path());
    EXPECT_EQ(read.source, EngineStateSource::Loaded) << c.text;
    EXPECT_EQ(read.state, c.expected.value_or(EngineState{})) << c.text;
    EXPECT_EQ(capture.contains(log::Level::Warn, "failed to parse"), !c.expected.has_value()) << c.text;
  }
}

TEST(EngineState, ReaderTextsNameTheFieldAndTheRecord) {
  EXPECT_TRUE(engine_state_from_yaml("layout_version: 1\nlayout_version: 2\n")
                  .error()
                  .starts_with("duplicate field `layout_version`"));
  EXPECT_TRUE(engine_state_from_yaml("just text\n")
                  .error()
                  .starts_with("invalid type: string \"just text\", expected struct EngineState"));
}

TEST(EngineState, WritesEveryKeyInDeclaredOrder) {
  EngineState state{"v20", 2, 1, 0, 1};
  EXPECT_EQ(engine_state_to_yaml(state),
            "append_template_version: v20\nlayout_version: 2\nschedule_runs_version: 1\n"
            "delegation_inbox_version: 0\norchestration_version: 1\n");
}

TEST(EngineState, UpdateKeepsFieldsItDoesNotMoveAndDropsUnknownKeys) {
  TempDir root;
  write_file(root / "engine-state.yaml", "layout_version: 2\nsomething_else: 7\n");
  ASSERT_TRUE(mark_orchestration_scanned(root.path()));
  EXPECT_EQ(read_file(root / "engine-state.yaml"),
            "append_template_version: v0\nlayout_version: 2\nschedule_runs_version: 0\n"
            "delegation_inbox_version: 0\norchestration_version: 1\n");
  EXPECT_TRUE(std::filesystem::exists(root / "engine-state.yaml.lock"));
}

TEST(EngineState, UpdateThatChangesNothingWritesNothing) {
  TempDir root;
  write_file(root / "engine-state.yaml", "schedule_runs_version: 1\n");
  ASSERT_TRUE(mark_schedule_runs_migrated(root.path()));
  EXPECT_EQ(read_file(root / "engine-state.yaml"), "schedule_runs_version: 1\n");
}

TEST(EngineState, DamagedFileIsHealedByTheNextUpdate) {
  TempDir root;
  write_file(root / "engine-state.yaml", "layout_version: [oops\n");
  ASSERT_TRUE(mark_delegation_inbox_scanned(root.path()));
  auto read = read_engine_state(root.path());
  EXPECT_EQ(read.source, EngineStateSource::Loaded);
  EXPECT_EQ(read.state, (EngineState{"v0", 0, 0, 1, 0}));
}

TEST(EngineState, UnreadableFileIsNeverOverwritten) {
  TempDir root;
  // A folder in the file's place cannot be read, whoever runs the test.
  std::filesystem::create_directories(root / "engine-state.yaml");
  write_file(root / "engine-state.yaml" / "keep", "x");
  log::ScopedCapture capture;
  auto read = read_engine_state(root.path());
  EXPECT_EQ(read.source, EngineStateSource::Unreadable);
  EXPECT_EQ(read.state.append_template_version, "v20");
  EXPECT_EQ(read.state.layout_version, 0u);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "read failed (attempt 3/3)"));
  EXPECT_TRUE(capture.contains(log::Level::Error, "unreadable after 3 attempts"));

  auto updated = mark_orchestration_scanned(root.path());
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "engine-state.yaml is unreadable; not writing a partial update");
  EXPECT_TRUE(std::filesystem::is_directory(root / "engine-state.yaml"));
  EXPECT_EQ(read_file(root / "engine-state.yaml" / "keep"), "x");
}

TEST(EngineState, ConcurrentUpdatesInOneProcessBothLand) {
  TempDir root;
  std::vector<std::thread> threads;
  for (int round = 0; round < 4; ++round) {
    threads.emplace_back([&] { ASSERT_TRUE(mark_delegation_inbox_scanned(root.path())); });
    threads.emplace_back([&] { ASSERT_TRUE(mark_orchestration_scanned(root.path())); });
    threads.emplace_back([&] { ASSERT_TRUE(mark_schedule_runs_migrated(root.path())); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_engine_state(root.path()).state, (EngineState{"v0", 0, 1, 1, 1}));
}

TEST(EngineState, UpdatesFromTwoProcessesBothLand) {
  for (int round = 0; round < 5; ++round) {
    TempDir root;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(mark_orchestration_scanned(root.path()) ? 0 : 1);
    ASSERT_TRUE(mark_delegation_inbox_scanned(root.path()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_engine_state(root.path()).state, (EngineState{"v0", 0, 0, 1, 1}));
  }
}

TEST(EngineState, LockStillHeldAfterTheWaitUpdatesUnlocked) {
  TempDir root;
  auto held = core::FileLock::acquire(root / "engine-state.yaml.lock");
  ASSERT_TRUE(held);
  log::ScopedCapture capture;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(mark_orchestration_scanned(root.path()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, EngineStateLock::kWait);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "still held after 2s; updating unlocked"));
  EXPECT_EQ(read_engine_state(root.path()).state.orchestration_version, 1u);
}

}  // namespace
}  // namespace tavrin::engine::data_root

#include "engine/projects/worktree_trash_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/core.h>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "engine/projects/project.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::projects {
namespace {

using tavrin::testing::eventually;

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;
using tavrin::testing::write_file;

constexpr const char* kUuidV4 = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string stale_name(std::string_view uuid, std::int64_t age_ms) {
  return fmt::format("{}-{}-wt", core::now_ms() - age_ms, uuid);
}

TEST(WorktreeTrashSweepTest, TheStartUpSweepVisitsEachProjectsTrashFoldersOnce) {
  TestRepo first = TestRepo::with_commit();
  const fs::path second = first.root() / "second";
  tavrin::testing::run_git(first.root(), {"init", "-q", "-b", "main", second.string()});
  TempDir projects;
  int n = 0;
  for (const fs::path& repo : {first.work(), second, first.root() / "gone"}) {
    ProjectRecord record;
    record.id = core::Uuid::new_v4();
    record.name = "p" + std::to_string(n);
    record.repo_path = repo.string();
    write_file(projects / fmt::format("{}.yaml", n++), core::write_yaml(record));
  }
  write_file(projects / "broken.yaml", "{not: [yaml");

  const fs::path shared_root = first.root() / ".tavrin-trash";
  const fs::path common_root = first.work() / ".git" / ".tavrin-trash";
  const fs::path young = shared_root / stale_name(kUuidV4, 60'000);
  fs::create_directories(shared_root / stale_name(kUuidV4, 11 * 60'000));
  fs::create_directories(young);
  fs::create_directories(common_root / stale_name(kUuidV4, 11 * 60'000));

  ASSERT_TRUE(log::init(log::LogConfig{.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  sweep_worktree_trash_on_startup(projects.path());
  std::size_t swept_lines = 0;
  for (const auto& line : capture.lines())
    swept_lines += line.message.starts_with("swept stale worktree trash");
  EXPECT_EQ(swept_lines, 2u) << "the shared folder beside both repositories is swept once";
  EXPECT_EQ(names_in(shared_root), std::vector<std::string>{young.filename().string()});
  EXPECT_FALSE(fs::exists(common_root)) << "an emptied trash folder is removed";
  ASSERT_TRUE(log::init(log::LogConfig{}));

  // The same sweep on its own thread.
  const fs::path later = common_root / stale_name(kUuidV4, 30 * 60'000);
  fs::create_directories(later);
  start_worktree_trash_startup_sweep(projects.path());
  EXPECT_TRUE(eventually([&] { return !fs::exists(common_root); }));
}

TEST(WorktreeTrashSweepTest, ProjectFolders) {
  TempDir dir;
  EXPECT_TRUE(load_projects_from_dir(dir / "missing").value().empty());
  write_file(dir / "bad.yaml", "::");
  write_file(dir / "notes.txt", "ignored");
  EXPECT_TRUE(load_projects_from_dir(dir.path()).value().empty());
  write_file(dir / "file", "x");
  EXPECT_FALSE(load_projects_from_dir(dir / "file").has_value()) << "a folder that cannot be listed";
}

}  // namespace
}  // namespace tavrin::engine::projects

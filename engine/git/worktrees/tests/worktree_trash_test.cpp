#include "engine/git/worktrees/worktree_trash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

using tavrin::testing::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;
using tavrin::testing::write_file;

constexpr const char* kUuidV4 = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kUuidV1 = "67e55044-10b1-126f-9247-bb680e5fe0c8";

WorktreeInfo linked(const fs::path& path) {
  WorktreeInfo info;
  info.path = path.string();
  info.branch = "b";
  return info;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool listed(const TestRepo& repo, const fs::path& path) {
  return repo.git({"worktree", "list", "--porcelain"}).find("worktree " + path.string() + "\n") !=
         std::string::npos;
}

std::string stale_name(std::string_view uuid, std::int64_t age_ms, std::string_view suffix = "-wt") {
  return fmt::format("{}-{}{}", core::now_ms() - age_ms, uuid, suffix);
}

TEST(WorktreeTrashTest, ACleanLinkedWorktreeGoesToTheTrashBesideItAndIsDeleted) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path wt = repo.root() / "wt-a";
  repo.git({"worktree", "add", "-b", "b", wt.string()});

  auto moved = try_move_worktree_to_trash(linked(wt), repo.work().string(), {repo.work().string()}, false);
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(listed(repo, wt));
  EXPECT_TRUE(eventually([&] { return !fs::exists(repo.root() / ".tavrin-trash"); }))
      << "the purge thread deletes the entry and the empty trash folder";
}

TEST(WorktreeTrashTest, EntryNamesCarryTimeIdentifierAndACleanedName) {
  const core::Uuid id = core::Uuid::parse(kUuidV4).value();
  EXPECT_EQ(trash_entry_name("/x/wt-a", 1700000000123, id), fmt::format("1700000000123-{}-wt-a", kUuidV4));
  EXPECT_EQ(trash_entry_name("/x/my wt/", 5, id), fmt::format("5-{}-my_wt", kUuidV4));
  EXPECT_EQ(trash_entry_name("/x/日本", 5, id), fmt::format("5-{}-__", kUuidV4));
  EXPECT_EQ(trash_entry_name("/x/..", 5, id), fmt::format("5-{}", kUuidV4));
  EXPECT_EQ(trash_entry_name("/x/y", -3, id), fmt::format("0-{}-y", kUuidV4));
  const std::string long_name = trash_entry_name("/x/" + std::string(80, 'n'), 5, id);
  EXPECT_EQ(long_name, fmt::format("5-{}-{}", kUuidV4, std::string(64, 'n')));
  EXPECT_TRUE(trash_entry_timestamp(long_name));
}

TEST(WorktreeTrashTest, TrashFoldersAvoidOtherCheckouts) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path common = repo.work() / ".git";
  const std::vector<std::string> others{repo.work().string()};
  EXPECT_EQ(worktree_trash_path(repo.root() / "wt", others, common), repo.root() / ".tavrin-trash");
  EXPECT_EQ(worktree_trash_path(repo.work() / "nested" / "wt", others, common), common / ".tavrin-trash");
  EXPECT_EQ(worktree_trash_path(repo.work() / "wt", others, common), common / ".tavrin-trash");
  EXPECT_EQ(worktree_trash_path("/", others, common), common / ".tavrin-trash");

  // Moving a nested worktree puts its entry into the common git directory.
  const fs::path nested = repo.work() / "nested" / "wt";
  fs::create_directories(nested / "inside");
  auto entry = move_worktree_into_trash(worktree_trash_path(nested, others, common), nested);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->parent_path(), common / ".tavrin-trash");
  EXPECT_TRUE(fs::exists(*entry / "inside"));

  auto failed = move_worktree_into_trash(repo.root() / ".tavrin-trash", repo.root() / "missing");
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(repo.root() / ".tavrin-trash")) << "an empty trash folder is removed again";
}

TEST(WorktreeTrashTest, OnlySafeWorktreesTakeTheFastRoad) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path wt = repo.root() / "wt";
  repo.git({"worktree", "add", "-b", "b", wt.string()});
  EXPECT_TRUE(can_move_worktree_to_trash(wt, linked(wt), false));

  tavrin::testing::write_file(wt / "new.txt", "x");
  EXPECT_FALSE(can_move_worktree_to_trash(wt, linked(wt), false)) << "untracked work";
  EXPECT_TRUE(can_move_worktree_to_trash(wt, linked(wt), true));
  fs::remove(wt / "new.txt");
  tavrin::testing::write_file(wt / ".gitmodules", "");
  EXPECT_FALSE(can_move_worktree_to_trash(wt, linked(wt), false)) << "submodules";
  fs::remove(wt / ".gitmodules");

  WorktreeInfo locked = linked(wt);
  locked.locked = true;
  EXPECT_FALSE(can_move_worktree_to_trash(wt, locked, true));
  WorktreeInfo main = linked(repo.work());
  main.is_main = true;
  EXPECT_FALSE(can_move_worktree_to_trash(repo.work(), main, true));
  main.is_main = false;
  EXPECT_FALSE(can_move_worktree_to_trash(repo.work(), main, true)) << "a .git directory is a main checkout";

  const std::string dot_git = tavrin::testing::read_file(wt / ".git");
  for (std::string text : {"nothing here\n", "gitdir:   \n", ""}) {
    write_file(wt / ".git", text);
    EXPECT_FALSE(can_move_worktree_to_trash(wt, linked(wt), true)) << text;
  }
  write_file(wt / ".git", dot_git);
  fs::create_directory_symlink(wt, repo.root() / "link");
  EXPECT_FALSE(can_move_worktree_to_trash(repo.root() / "link", linked(repo.root() / "link"), true));
}

TEST(WorktreeTrashTest, UnsafeWorktreesAreNotMoved) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path wt = repo.root() / "wt";
  repo.git({"worktree", "add", "-b", "b", wt.string()});
  write_file(wt / "dirty.txt", "x");
  auto moved = try_move_worktree_to_trash(linked(wt), repo.work().string(), {}, false);
  ASSERT_TRUE(moved.has_value());
  EXPECT_FALSE(*moved);
  EXPECT_TRUE(fs::exists(wt / "dirty.txt"));
  EXPECT_FALSE(fs::exists(repo.root() / ".tavrin-trash"));

  moved = try_move_worktree_to_trash(linked(wt), repo.work().string(), {}, true);
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(*moved) << "with force it goes";
}

// A git that refuses "worktree remove"; `extra` runs first with $last the worktree path.
void refuse_removal(const fs::path& bin, const std::string& extra) {
  const std::string real = core::find_program_in_path("git", getenv("PATH")).value();
  tavrin::testing::write_script(
      bin / "git", "for a; do last=$a; done\ncase \"$*\" in *'worktree remove'*) " + extra +
                       " echo 'fatal: refused' >&2; exit 1 ;; esac\nexec '" + real + "' \"$@\"\n");
}

TEST(WorktreeTrashTest, ARefusedDropPutsTheWorktreeBack) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path wt = repo.root() / "wt";
  repo.git({"worktree", "add", "-b", "b", wt.string()});
  TempDir bin;
  refuse_removal(bin.path(), "");
  ScopedEnv path("PATH", bin.path().string() + ":" + getenv("PATH"));
  log::ScopedCapture capture;

  auto moved = try_move_worktree_to_trash(linked(wt), repo.work().string(), {}, false);
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_FALSE(*moved);
  EXPECT_TRUE(fs::exists(wt / ".git"));
  EXPECT_FALSE(fs::exists(repo.root() / ".tavrin-trash"));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "git refused to drop a detached worktree; restoring it error=fatal: refused"));
}

TEST(WorktreeTrashTest, AWorktreeThatCannotBePutBackIsAnError) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path wt = repo.root() / "wt";
  repo.git({"worktree", "add", "-b", "b", wt.string()});
  TempDir bin;
  refuse_removal(bin.path(), "mkdir -p \"$last/blocker\";");
  ScopedEnv path("PATH", bin.path().string() + ":" + getenv("PATH"));

  auto moved = try_move_worktree_to_trash(linked(wt), repo.work().string(), {}, false);
  ASSERT_FALSE(moved.has_value());
  const std::vector<std::string> entries = names_in(repo.root() / ".tavrin-trash");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(
      moved.error().message.starts_with("git worktree remove failed (fatal: refused) and the worktree could "
                                        "not be moved back from " +
                                        (repo.root() / ".tavrin-trash" / entries[0]).string() + ": "))
      << moved.error().message;
}

TEST(WorktreeTrashTest, RecognisedEntryNames) {
  struct Case {
    std::string name;
    bool recognised;
  };
  const Case cases[] = {
      {fmt::format("12-{}", kUuidV4), true},
      {fmt::format("12-{}-anything-at-all", kUuidV4), true},
      {fmt::format("12-{}x", kUuidV4), false},
      {fmt::format("12-{}", kUuidV1), false},
      {fmt::format("-{}", kUuidV4), false},
      {fmt::format("12x-{}", kUuidV4), false},
      {fmt::format("12-{}", std::string(kUuidV4).substr(0, 35)), false},
      {fmt::format("{}-{}", std::string(39, '9'), kUuidV4), false},  // more than 128 bits
      {fmt::format("{}-{}", std::string(30, '9'), kUuidV4), true},
      {"plain", false},
  };
  for (const Case& c : cases) EXPECT_EQ(trash_entry_timestamp(c.name).has_value(), c.recognised) << c.name;
  EXPECT_EQ(trash_entry_timestamp(fmt::format("12-{}", kUuidV4)), 12u);
}

TEST(WorktreeTrashTest, SweepsDeleteOnlyStaleEntryDirectories) {
  TempDir dir;
  const fs::path root = dir / ".tavrin-trash";
  const std::string stale = stale_name(kUuidV4, 11 * 60'000);
  const std::string young = stale_name(kUuidV4, 5 * 60'000);
  const std::string version1 = stale_name(kUuidV1, 11 * 60'000);
  const std::string future = stale_name(kUuidV4, -60'000);
  const std::string link = stale_name(kUuidV4, 20 * 60'000, "-link");
  const std::string file = stale_name(kUuidV4, 20 * 60'000, "-file");
  for (const std::string& name : {stale, young, version1, future})
    write_file(root / name / "deep" / "f", "x");
  write_file(dir / "target" / "kept", "x");
  fs::create_directory_symlink(dir / "target", root / link);
  write_file(root / file, "x");
  write_file(root / "plain", "x");

  EXPECT_EQ(sweep_stale_trash(root, core::now_ms()), 1u);
  EXPECT_FALSE(fs::exists(root / stale));
  EXPECT_EQ(names_in(root), ([&] {
              std::vector<std::string> rest{young, version1, future, link, file, "plain"};
              std::sort(rest.begin(), rest.end());
              return rest;
            }()));
  EXPECT_TRUE(fs::exists(dir / "target" / "kept"));
  EXPECT_EQ(sweep_stale_trash(dir / "missing", core::now_ms()), 0u);
}

TEST(WorktreeTrashTest, ClaimedEntriesAreLeftToTheirDeleter) {
  TempDir dir;
  const fs::path root = dir / ".tavrin-trash";
  const fs::path entry = root / stale_name(kUuidV4, 11 * 60'000);
  fs::create_directories(entry);
  ASSERT_TRUE(claim_trash_purge(entry));
  EXPECT_FALSE(claim_trash_purge(root / "." / entry.filename())) << "claims compare as paths";
  EXPECT_FALSE(claim_trash_purge(root.string() + "//" + entry.filename().string()));
  EXPECT_EQ(sweep_stale_trash(root, core::now_ms()), 0u);
  EXPECT_TRUE(fs::exists(entry));
  release_trash_purge_claim(entry);
  EXPECT_EQ(sweep_stale_trash(root, core::now_ms()), 1u);
}

TEST(WorktreeTrashTest, DeletesAreRetriedOnceAfter200Ms) {
  int calls = 0;
  auto flaky = [&](const fs::path&) {
    return ++calls == 1 ? std::make_error_code(std::errc::device_or_resource_busy) : std::error_code();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(delete_trash_entry("/x", flaky), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(calls, 2);

  calls = 0;
  auto broken = [&](const fs::path&) {
    return std::make_error_code(++calls == 1 ? std::errc::permission_denied : std::errc::io_error);
  };
  EXPECT_EQ(delete_trash_entry("/x", broken), std::make_error_code(std::errc::permission_denied))
      << "the first failure is reported";
  EXPECT_EQ(delete_trash_entry("/does/not/exist"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees

#include "engine/worktrees/worktree_registry_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/log.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::worktrees {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::TempDir;

// A registry with a hand-moved clock and a wake channel the test reads.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    auto [sender, receiver] = core::channel<RegistryWake>(16);
    wakes_ = std::move(receiver);
    WorktreeRegistry::Options options;
    options.clock = [this] { return now_; };
    options.wake = std::move(sender);
    registry_ = std::make_shared<WorktreeRegistry>(std::move(options));
  }

  std::size_t take_wakes() {
    std::size_t count = 0;
    while (wakes_.try_recv()) ++count;
    return count;
  }
  std::optional<std::uint8_t> level(const std::string& path) {
    return registry_->with_state([&](RegistryState& state) -> std::optional<std::uint8_t> {
      auto it = state.refresh_requests.find(path);
      if (it == state.refresh_requests.end()) return std::nullopt;
      return it->second;
    });
  }
  void serve(const std::string& path) {
    registry_->with_state([&](RegistryState& state) {
      state.refresh_requests.erase(path);
      state.pending.erase(path);
    });
  }
  void set_entry(const RegistryEntry& entry) {
    registry_->with_state([&](RegistryState& state) { state.entries.insert_or_assign(entry.path, entry); });
  }
  RegistryEntry entry(const std::string& path) {
    return registry_->with_state([&](RegistryState& state) { return state.entries.at(path); });
  }

  RegistryInstant now_ = RegistryClock::now();
  core::Receiver<RegistryWake> wakes_;
  std::shared_ptr<WorktreeRegistry> registry_;
};

TEST_F(RegistryTest, PathsWrittenDifferentlyMatchTheirEntryFromTheTables) {
  registry_->track_worktree("/repo/wt");
  for (std::string path : {"/repo/wt", "/repo/wt/", "/repo/wt/.", "/repo/wt/sub/..", "/repo//wt"}) {
    EXPECT_EQ(registry_->match_registry_path(path), "/repo/wt") << path;
  }
  EXPECT_EQ(registry_->match_registry_path("/repo"), std::nullopt);
  registry_->with_state([](RegistryState& state) {
    EXPECT_EQ(state.resolved_paths.at("/repo/wt/sub/.."), "/repo/wt");
    EXPECT_FALSE(state.resolved_paths.contains("/repo"));
  });
}

TEST_F(RegistryTest, AliasesAndMovedPathsLeadToTheEntry) {
  registry_->track_worktree("/new/wt");
  registry_->with_state([](RegistryState& state) {
    state.moved_paths["/old/wt"] = "/mid/wt";
    state.moved_paths["/mid/wt"] = "/new/wt";
    state.moved_paths["/loop/a"] = "/loop/b";
    state.moved_paths["/loop/b"] = "/loop/a";
    state.aliases["~/wt"] = "/new/wt";
  });
  EXPECT_EQ(registry_->match_registry_path("/old/wt"), "/new/wt");
  EXPECT_EQ(registry_->match_registry_path("~/wt"), "/new/wt");
  EXPECT_EQ(registry_->match_registry_path("/loop/a"), std::nullopt) << "a cycle of moves ends";

  registry_->mark_forge_dirty("/old/wt", false);
  EXPECT_EQ(level("/new/wt"), WorktreeRegistry::kForgeMarkLevel);
}

TEST_F(RegistryTest, SymbolicLinksMatchThroughTheFileSystemOnceThenFromTheCache) {
  TempDir dir;
  fs::create_directories(dir / "wt");
  fs::create_directory_symlink(dir / "wt", dir / "link");
  const std::string real = fs::canonical(dir / "wt").string();
  registry_->track_worktree(real);
  const std::string link = (dir / "link").string();

  EXPECT_EQ(registry_->match_registry_path(link), std::nullopt);
  registry_->mark_forge_dirty(link, true);
  EXPECT_EQ(level(real), WorktreeRegistry::kUrgentForgeMarkLevel);
  registry_->with_state([&](RegistryState& state) { EXPECT_EQ(state.resolved_paths.at(link), real); });
  EXPECT_EQ(registry_->match_registry_path(link), real);
}

TEST_F(RegistryTest, UrgentMarksAreThrottledPerEntryAndLowerTheWaitingLevelNever) {
  registry_->track_worktree("/repo/wt");
  registry_->mark_forge_dirty("/repo/wt", true);
  EXPECT_EQ(level("/repo/wt"), 4);
  EXPECT_EQ(take_wakes(), 1u);

  now_ += 10s;
  serve("/repo/wt");
  registry_->mark_forge_dirty("/repo/wt", true);
  EXPECT_EQ(level("/repo/wt"), std::nullopt) << "a second urgent mark within a minute changes nothing";
  EXPECT_EQ(take_wakes(), 0u);

  now_ += 51s;
  registry_->mark_forge_dirty("/repo/wt", true);
  EXPECT_EQ(level("/repo/wt"), 4) << "61 s after the first it is let through";

  registry_->mark_forge_dirty("/repo/wt", false);
  EXPECT_EQ(level("/repo/wt"), 0) << "a non-urgent mark lowers the level";
  now_ += 61s;
  registry_->mark_forge_dirty("/repo/wt", true);
  EXPECT_EQ(level("/repo/wt"), 0) << "an urgent mark never raises it";
  registry_->with_state([&](RegistryState& state) {
    EXPECT_EQ(state.urgent_forge_marks.at("/repo/wt"), now_);
    EXPECT_TRUE(state.forge_marks.contains("/repo/wt"));
    EXPECT_TRUE(state.pending.contains("/repo/wt"));
  });
  EXPECT_EQ(registry_->forge_refresh("/repo/wt"), (WorktreeRegistry::ForgeRefresh{true, true}));
}

TEST_F(RegistryTest, NonUrgentMarksAreNeverThrottled) {
  registry_->track_worktree("/repo/wt");
  for (int i = 0; i < 3; ++i) {
    serve("/repo/wt");
    registry_->mark_forge_dirty("/repo/wt", false);
    EXPECT_EQ(level("/repo/wt"), 0);
  }
  EXPECT_EQ(take_wakes(), 3u);
}

TEST_F(RegistryTest, UrgentMarksOfUntrackedPathsReachTheFileSystemOnceAMinute) {
  TempDir dir;
  log::ScopedCapture capture;
  // Set up before any line is logged; debug lines must be on to be seen.
  auto debug_lines = [&] {
    std::size_t count = 0;
    for (const auto& line : capture.lines())
      count += line.message.starts_with("worktree_registry: forge mutation for untracked path");
    return count;
  };
  const std::string outside = (dir / "outside").string();
  ASSERT_TRUE(log::init(log::LogConfig{.filter = "warn,tavrin_engine::services=debug", .to_stderr = false}));
  registry_->mark_forge_dirty(outside, true);
  EXPECT_EQ(debug_lines(), 1u);
  now_ += 30s;
  registry_->mark_forge_dirty(outside, true);
  EXPECT_EQ(debug_lines(), 1u) << "repeated within 60 s: nothing";
  registry_->mark_forge_dirty(outside, false);
  EXPECT_EQ(debug_lines(), 2u) << "non-urgent marks are not throttled";
  now_ += 31s;
  registry_->mark_forge_dirty(outside, true);
  EXPECT_EQ(debug_lines(), 3u);
  ASSERT_TRUE(log::init(log::LogConfig{}));
}

TEST_F(RegistryTest, TheUntrackedTableIsPrunedOnlyWhenItGrowsPast64Rows) {
  for (int i = 0; i < 64; ++i) registry_->mark_forge_dirty("/none/" + std::to_string(i), true);
  registry_->with_state([](RegistryState& state) { EXPECT_EQ(state.untracked_urgent.size(), 64u); });
  now_ += 60s;
  registry_->mark_forge_dirty("/none/new", true);
  registry_->with_state([](RegistryState& state) {
    ASSERT_EQ(state.untracked_urgent.size(), 1u);
    EXPECT_TRUE(state.untracked_urgent.contains("/none/new"));
  });
}

TEST_F(RegistryTest, TheDiskMatchRunsInTheBackgroundWhenASpawnerIsInstalled) {
  std::vector<core::Task> queued;
  WorktreeRegistry::Options options;
  options.spawn_blocking = [&](core::Task task) {
    queued.push_back(std::move(task));
    return true;
  };
  auto shared = std::make_shared<WorktreeRegistry>(std::move(options));
  WorktreeRegistry& registry = *shared;
  TempDir dir;
  fs::create_directories(dir / "wt");
  fs::create_directory_symlink(dir / "wt", dir / "link");
  registry.track_worktree(fs::canonical(dir / "wt").string());

  registry.mark_forge_dirty((dir / "wt").string(), false);
  EXPECT_TRUE(queued.empty()) << "a table match needs no file system";
  registry.mark_forge_dirty((dir / "link").string(), false);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(registry.forge_refresh(fs::canonical(dir / "wt").string()),
            (WorktreeRegistry::ForgeRefresh{true, false}));
  registry.with_state([](RegistryState& state) { state.pending.clear(); });
  queued[0]();
  EXPECT_TRUE(registry.forge_refresh(fs::canonical(dir / "wt").string())->dirty);
}

TEST_F(RegistryTest, HeadShaForPath) {
  registry_->track_worktree("/repo/wt");
  EXPECT_EQ(registry_->head_sha_for_path("/repo/wt/"), std::nullopt) << "not read yet";
  RegistryEntry e = entry("/repo/wt");
  e.head_sha = "abc";
  set_entry(e);
  EXPECT_EQ(registry_->head_sha_for_path("/repo/wt/"), "abc");
  EXPECT_EQ(registry_->head_sha_for_path("/elsewhere"), std::nullopt);
}

TEST(RegistryHelpersTest, HeadShaNormalisation) {
  struct Case {
    std::optional<std::string> head;
    std::optional<std::string> normalised;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},          {"  ", std::nullopt},
      {"0000000000", std::nullopt}, {"(initial)", std::nullopt}, {"((INITIAL))", std::nullopt},
      {" abc123 ", "abc123"},       {"(abc)", "(abc)"},          {"initially", "initially"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_head_sha(c.head), c.normalised) << c.head.value_or("none");
}

TEST(RegistryHelpersTest, MergedPullRequestsStayOnlyOnTheirHead) {
  EXPECT_TRUE(merged_pr_matches_head("open", std::nullopt, "abc"));
  EXPECT_TRUE(merged_pr_matches_head("merged", std::nullopt, std::nullopt));
  EXPECT_FALSE(merged_pr_matches_head("merged", std::nullopt, "abc"));
  EXPECT_TRUE(merged_pr_matches_head("merged", " ABC ", "abc"));
  EXPECT_FALSE(merged_pr_matches_head("merged", "abd", "abc"));
  EXPECT_FALSE(merged_pr_matches_head("merged", " ", " "));
  EXPECT_TRUE(merged_pr_matches_head("Merged", std::nullopt, "abc")) << "the state compares byte for byte";
}

TEST(RegistryHelpersTest, LexicalNormalisation) {
  EXPECT_EQ(lexically_normalize("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(lexically_normalize("/../a"), "/a");
  EXPECT_EQ(lexically_normalize("a/../../b"), "b");
  EXPECT_EQ(lexically_normalize("/"), "/");
}

TEST(RegistryHelpersTest, SummariesReadEveryFieldWithDefaults) {
  auto status = nlohmann::json::parse(R"({
    "upstream": "origin/main", "ahead": 2, "behind": 5000000000, "staged_count": -1, "modified_count": 1.5,
    "untracked_count": "3", "conflict_count": 4, "state": "rebase", "is_repo": true,
    "files": [{"additions": 2, "deletions": 1}, {"additions": null}, {"additions": 5}, 7, {"deletions": -3}]
  })");
  GitStatusSummary summary = summary_from_status(status);
  GitStatusSummary expected{"origin/main", 2, 4294967295u, 0, 0, 0, 4, 7, 1, 5, "rebase", true};
  EXPECT_EQ(summary, expected);

  EXPECT_EQ(summary_from_status(nlohmann::json::array()), GitStatusSummary{});
  EXPECT_EQ(summary_from_status(nlohmann::json::parse(R"({"is_repo": 1, "files": {}})")), GitStatusSummary{});
  auto huge = nlohmann::json::parse(R"({"files": [{"additions": 4294967295}, {"additions": 1},
                                                   {"deletions": 99999999999}]})");
  EXPECT_EQ(summary_from_status(huge).additions, 4294967295u);
  EXPECT_EQ(summary_from_status(huge).deletions, 4294967295u);
}

TEST(RegistryHelpersTest, StoringCountsRevisionsOnlyForChanges) {
  RegistryState state;
  RegistryEntry e;
  e.path = "/wt";
  auto first = store_registry_entry(state, "/wt", e);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->revision, 1u);
  EXPECT_FALSE(store_registry_entry(state, "/wt", e));
  EXPECT_EQ(state.revision, 1u);

  state.pr_heads["/wt"] = PrHead{"abc", 7};
  e.pr = PrStateLite{.number = 7, .state = "open"};
  ASSERT_TRUE(store_registry_entry(state, "/wt", e));
  EXPECT_TRUE(state.pr_heads.contains("/wt")) << "same pull request: the head stays";
  e.pr->number = 8;
  store_registry_entry(state, "/wt", e);
  EXPECT_FALSE(state.pr_heads.contains("/wt"));
  EXPECT_EQ(state.revision, 3u);
}

TEST(ForgeInstanceLabelTest, Labels) {
  EXPECT_EQ(forge_instance_label("github.com"), "github.com");
  EXPECT_EQ(forge_instance_label("gitlab.com"), "gitlab.com");
  EXPECT_EQ(forge_instance_label(""), "unknown");
  EXPECT_EQ(forge_instance_label("a"), "self-hosted-af63dc4c8601ec8c");
  for (std::string_view host : {"GitHub.com", "github.com:443", "api.github.com", "git.example.org"}) {
    std::string label = forge_instance_label(host);
    EXPECT_TRUE(label.starts_with("self-hosted-")) << host;
    EXPECT_EQ(label.size(), 28u);
  }
}

TEST(ForgeInstanceLabelTest, TotalsByCategoryThenLabel) {
  std::array<std::vector<InstanceCount>, 4> tables;
  tables[0] = {{"git.example.org", 2}, {std::nullopt, 1}, {"", 4}, {"github.com", 3}};
  tables[2] = {{"git.example.org", 5}};
  tables[3] = {{"git.example.org", 1}, {"git.example.org", 1}};
  LabelTotals totals = sum_counts_by_instance_label(tables);
  const std::string self_hosted = forge_instance_label("git.example.org");
  std::vector<std::pair<std::pair<std::uint8_t, std::string>, std::uint64_t>> rows(totals.totals.begin(),
                                                                                   totals.totals.end());
  decltype(rows) expected = {{{0, "github.com"}, 3},
                             {{0, self_hosted}, 2},
                             {{0, "unknown"}, 5},
                             {{2, self_hosted}, 5},
                             {{3, self_hosted}, 2}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(totals.key_count, 5u);
}

}  // namespace
}  // namespace tavrin::engine::worktrees

namespace tavrin::engine::worktrees {
namespace {

constexpr const char* kHeadA = "1111111111111111111111111111111111111111";
constexpr const char* kHeadB = "2222222222222222222222222222222222222222";

nlohmann::json status_of(std::optional<std::string> branch, std::optional<std::string> head,
                         std::optional<std::string> upstream_sha = std::nullopt) {
  nlohmann::json status = {{"is_repo", true},     {"ahead", 1},
                           {"behind", 0},         {"staged_count", 0},
                           {"modified_count", 2}, {"untracked_count", 0},
                           {"conflict_count", 0}, {"files", nlohmann::json::array()}};
  status["branch"] = branch ? nlohmann::json(*branch) : nlohmann::json();
  status["head_sha"] = head ? nlohmann::json(*head) : nlohmann::json();
  if (upstream_sha) {
    status["upstream"] = "origin/main";
    status["upstream_sha"] = *upstream_sha;
  }
  return status;
}

class StatusApplicationTest : public RegistryTest {
 protected:
  StatusApplicationTest() {
    RegistryEntry e;
    e.path = "/repo/wt";
    e.repo_path = "/repo";
    e.branch = "main";
    e.head_sha = kHeadA;
    e.base_ref = "origin/main";
    set_entry(e);
  }
  template <class T>
  T read(const std::function<T(RegistryState&)>& fn) {
    return registry_->with_state(fn);
  }
  std::uint64_t sequence() {
    return registry_->with_state([](RegistryState& s) { return s.catch_up_sequence; });
  }
};

TEST_F(StatusApplicationTest, TheFirstUpstreamIsRememberedAndAMoveArmsACatchUp) {
  auto outcome = registry_->apply_status("/repo/wt/", status_of("main", kHeadA, "aaaa"));
  EXPECT_TRUE(outcome.known);
  EXPECT_FALSE(outcome.branch_changed);
  EXPECT_EQ(sequence(), 0u) << "the first status arms nothing";
  EXPECT_EQ(level("/repo/wt"), std::nullopt) << "nothing moved";
  EXPECT_EQ(take_wakes(), 1u) << "every applied status wakes the loops";

  now_ += 1s;
  registry_->apply_status("/repo/wt", status_of("main", kHeadA, "bbbb"));
  EXPECT_EQ(sequence(), 1u);
  registry_->with_state([&](RegistryState& state) {
    const ForgeCatchUp& catch_up = state.forge_catch_ups.at("/repo/wt");
    EXPECT_EQ(catch_up, (ForgeCatchUp{3, now_, now_ + 2500ms, 1}));
    EXPECT_EQ(state.catch_up_starts.at("/repo/wt"), now_);
    EXPECT_EQ(state.forge_marks.at("/repo/wt"), now_);
    EXPECT_EQ(state.upstream_shas.at("/repo/wt"), "bbbb");
  });
  EXPECT_EQ(level("/repo/wt"), WorktreeRegistry::kStatusChangeLevel);

  // An upstream named without its commit leaves the row alone.
  nlohmann::json no_sha = status_of("main", kHeadA);
  no_sha["upstream"] = "origin/main";
  registry_->apply_status("/repo/wt", no_sha);
  registry_->with_state([](RegistryState& state) { EXPECT_EQ(state.upstream_shas.at("/repo/wt"), "bbbb"); });
  EXPECT_EQ(sequence(), 1u);
}

TEST_F(StatusApplicationTest, ABranchSwitchDropsPullRequestStateAndUpdatesTheWorkItems) {
  RegistryEntry e = entry("/repo/wt");
  e.pr = PrStateLite{.number = 4, .state = "open"};
  e.checks = ChecksRollupLite{.total = 3, .source = ChecksSource::Branch};
  set_entry(e);
  registry_->apply_status("/repo/wt", status_of("main", kHeadA, "aaaa"));
  registry_->with_state([&](RegistryState& state) {
    state.forge_catch_ups["/repo/wt"] = ForgeCatchUp{};
    state.catch_up_starts["/repo/wt"] = now_;
  });

  std::vector<std::pair<std::string, std::optional<std::string>>> published;
  auto [sender, receiver] = core::channel<StatusPublication>(8);
  auto token = std::make_shared<SubscriptionToken>();
  auto context = std::make_shared<int>(0);
  StatusConsumerLinks links{registry_, context,
                            [&](const std::string& path, const std::optional<std::string>& branch) {
                              published.emplace_back(path, branch);
                            },
                            token};
  ASSERT_TRUE(sender.try_send(StatusPublication{"/repo/wt", status_of("feature", kHeadB, "cccc"), 7}));
  ASSERT_TRUE(
      sender.try_send(StatusPublication{"/repo/wt", status_of("other", kHeadB), 6}));  // old generation
  ASSERT_TRUE(sender.try_send(StatusPublication{"/repo/wt", status_of(std::nullopt, kHeadB), 7}));
  sender = {};
  run_status_consumer(std::move(receiver), 7, links);

  EXPECT_EQ(published, (decltype(published){{"/repo/wt", "feature"}, {"/repo/wt", std::nullopt}}));
  RegistryEntry after = entry("/repo/wt");
  EXPECT_FALSE(after.pr);
  EXPECT_FALSE(after.checks);
  EXPECT_EQ(after.branch, std::nullopt);
  EXPECT_TRUE(after.is_detached);
  EXPECT_EQ(after.head_sha, kHeadB);
  EXPECT_EQ(after.base_ref, "origin/main") << "fields the status does not own stay";
  EXPECT_EQ(after.repo_path, "/repo");
  registry_->with_state([](RegistryState& state) {
    EXPECT_FALSE(state.upstream_shas.contains("/repo/wt"));
    EXPECT_FALSE(state.forge_catch_ups.contains("/repo/wt"));
    EXPECT_FALSE(state.catch_up_starts.contains("/repo/wt"));
    EXPECT_EQ(state.catch_up_sequence, 0u) << "a branch switch arms no catch-up";
    EXPECT_TRUE(state.forge_marks.contains("/repo/wt"));
  });
  EXPECT_EQ(level("/repo/wt"), WorktreeRegistry::kStatusChangeLevel);
}

TEST_F(StatusApplicationTest, AStatusOutsideARepositoryKeepsBranchAndHead) {
  nlohmann::json status = status_of("elsewhere", kHeadB);
  status["is_repo"] = false;
  registry_->apply_status("/repo/wt", status);
  RegistryEntry after = entry("/repo/wt");
  EXPECT_EQ(after.branch, "main");
  EXPECT_EQ(after.head_sha, kHeadA);
  ASSERT_TRUE(after.git);
  EXPECT_FALSE(after.git->is_repo);
  EXPECT_EQ(level("/repo/wt"), std::nullopt);
}

TEST_F(StatusApplicationTest, EmptyHeadsAreNoHeads) {
  registry_->apply_status("/repo/wt", status_of("main", std::string(40, '0')));
  EXPECT_EQ(entry("/repo/wt").head_sha, std::nullopt);
  registry_->apply_status("/repo/wt", status_of("main", "(initial)"));
  EXPECT_EQ(entry("/repo/wt").head_sha, std::nullopt);
}

TEST_F(StatusApplicationTest, AMergedPullRequestStaysOnlyWhileTheHeadIsItsHead) {
  struct Case {
    std::optional<std::string> cached_head;
    bool kept;
  };
  const Case cases[] = {{std::string(kHeadB), true},
                        {"  " + std::string(kHeadB) + " ", true},
                        {std::string(kHeadA), false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    RegistryEntry e = entry("/repo/wt");
    e.head_sha = kHeadA;
    e.pr = PrStateLite{.number = 9, .state = "merged"};
    e.checks = ChecksRollupLite{.total = 1, .source = ChecksSource::Pr};
    set_entry(e);
    registry_->with_state([&](RegistryState& state) {
      state.pr_heads["/repo/wt"] = PrHead{c.cached_head, 9};
    });
    registry_->apply_status("/repo/wt", status_of("main", kHeadB));
    RegistryEntry after = entry("/repo/wt");
    EXPECT_EQ(after.pr.has_value(), c.kept) << c.cached_head.value_or("none");
    EXPECT_EQ(after.checks.has_value(), c.kept);
  }
  // Upper case in the cached head still matches.
  RegistryEntry e = entry("/repo/wt");
  e.head_sha = kHeadA;
  e.pr = PrStateLite{.number = 9, .state = "merged"};
  e.checks = ChecksRollupLite{.source = ChecksSource::Branch};
  set_entry(e);
  registry_->with_state([](RegistryState& state) { state.pr_heads["/repo/wt"] = PrHead{"ABCDEF", 9}; });
  registry_->apply_status("/repo/wt", status_of("main", "abcdef"));
  EXPECT_TRUE(entry("/repo/wt").pr);
  registry_->apply_status("/repo/wt", status_of("main", kHeadB));
  EXPECT_FALSE(entry("/repo/wt").pr);
  EXPECT_TRUE(entry("/repo/wt").checks) << "branch checks outlive the dropped pull request";
}

TEST_F(StatusApplicationTest, ChangesAreBroadcastOnceAndUnknownKeysIgnored) {
  auto changes = registry_->subscribe_changes();
  nlohmann::json status = status_of("main", kHeadA);
  status["files"] = nlohmann::json::parse(R"([{"additions": 2}, {"additions": null}, {"additions": 5}])");
  registry_->apply_status("/repo/wt", status);
  auto change = changes.try_recv();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->revision, 1u);
  EXPECT_EQ(change->entry.git->additions, 7u);
  EXPECT_EQ(change->entry.git->files_changed, 3u);
  registry_->apply_status("/repo/wt", status);
  EXPECT_FALSE(changes.try_recv().has_value()) << "an identical status stores nothing new";
  EXPECT_EQ(take_wakes(), 2u);

  ASSERT_TRUE(log::init(log::LogConfig{.filter = "warn,tavrin_engine::services=debug", .to_stderr = false}));
  log::ScopedCapture capture;
  auto outcome = registry_->apply_status("/repo/other", status);
  EXPECT_FALSE(outcome.known);
  EXPECT_TRUE(
      capture.contains(log::Level::Debug, "worktree_registry: status for unknown key /repo/other ignored"));
  EXPECT_EQ(take_wakes(), 0u);
  ASSERT_TRUE(log::init(log::LogConfig{}));
}

TEST_F(StatusApplicationTest, TheConsumerEndsWhenDetachedOrWhenItsHandlesAreGone) {
  auto run = [&](StatusConsumerLinks links) {
    auto [sender, receiver] = core::channel<StatusPublication>(4);
    std::thread consumer([&, receiver = std::move(receiver)]() mutable {
      run_status_consumer(std::move(receiver), 1, links);
    });
    (void)sender.try_send(StatusPublication{"/repo/wt", status_of("x", kHeadB), 1});
    consumer.join();  // ends without the channel closing
  };
  auto token = std::make_shared<SubscriptionToken>();
  token->active = false;
  auto context = std::make_shared<int>(0);
  run(StatusConsumerLinks{registry_, context, {}, token});
  std::weak_ptr<const void> gone;
  auto live_token = std::make_shared<SubscriptionToken>();
  run(StatusConsumerLinks{registry_, gone, {}, live_token});
  EXPECT_EQ(entry("/repo/wt").branch, "main") << "nothing was applied";
}

}  // namespace
}  // namespace tavrin::engine::worktrees

// The order in which a disconnect stops a session's delegated descendants,
// the cascade itself against fake agent processes, and the start claim that
// keeps two lifecycle operations of one session apart.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/testing/context_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;

// A uuid whose bytes are all `n`, so that the id order of a case is visible.
core::Uuid id_of(std::uint8_t n) {
  core::Uuid::Bytes bytes;
  bytes.fill(n);
  return core::Uuid(bytes);
}

core::AgentBinding& agent_of(core::WorkItemFull& w) {
  return std::get<core::InteractiveKind>(w.kind).agent;
}

// One work item of a case: its id byte, its parent (raw metadata value) and
// its other metadata.
struct Node {
  std::uint8_t id;
  std::optional<json> parent;
  std::map<std::string, json> extra = {};
  bool automated = false;
};

std::unique_ptr<engine::work_items::WorkItemCache> cache_of(const std::vector<Node>& nodes) {
  auto cache = std::make_unique<engine::work_items::WorkItemCache>();
  for (const auto& node : nodes) {
    core::WorkItemFull w;
    w.id = id_of(node.id);
    w.name = "n";
    w.created_at = core::now();
    if (node.automated) {
      w.kind = core::AutomatedKind{};
    } else {
      w.kind = core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}};
      auto& metadata = agent_of(w).harness_state.metadata;
      if (node.parent) metadata["parent_work_item_id"] = core::JsonValue(*node.parent);
      for (const auto& [key, value] : node.extra) metadata[key] = core::JsonValue(value);
    }
    cache->put(std::move(w));
  }
  return cache;
}

json parent(std::uint8_t n) {
  return id_of(n).to_string();
}

TEST(DelegationCascadeOrder, DeepestFirstThenById) {
  struct Case {
    std::string name;
    std::vector<Node> nodes;
    std::vector<std::uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {"no descendants", {{1, std::nullopt}, {2, std::nullopt}}, {}},
      {"chain", {{1, std::nullopt}, {2, parent(1)}, {3, parent(2)}}, {3, 2}},
      {"grandchild before two children ordered by id",
       {{1, std::nullopt}, {9, parent(1)}, {4, parent(1)}, {7, parent(9)}},
       {7, 4, 9}},
      {"a user-facing child and what is below it are left out",
       {{1, std::nullopt},
        {2, parent(1), {{"delegation_user_facing", true}}},
        {3, parent(2)},
        {4, parent(1)}},
       {4}},
      {"user-facing as a string is an ordinary child",
       {{1, std::nullopt}, {2, parent(1), {{"delegation_user_facing", "true"}}}},
       {2}},
      {"a parent that is no uuid is no parent",
       {{1, std::nullopt}, {2, json("not-a-uuid")}, {3, json(1)}},
       {}},
      {"an automated item is never a child", {{1, std::nullopt}, {2, parent(1), {}, true}}, {}},
      {"the root itself need not be cached", {{2, parent(1)}, {3, parent(2)}}, {3, 2}},
      {"the root's own parent is its descendant", {{1, parent(3)}, {2, parent(1)}, {3, parent(2)}}, {3, 2}},
  };
  for (const auto& c : cases) {
    const auto cache = cache_of(c.nodes);
    std::vector<core::Uuid> expected;
    for (auto n : c.expected) expected.push_back(id_of(n));
    EXPECT_EQ(delegation_cascade_order(*cache, id_of(1)), expected) << c.name;
  }
}

TEST(DelegationCascadeOrder, ACycleIsLoggedOnceAndSkipped) {
  core::log::ScopedCapture capture;
  const auto cache = cache_of({{1, parent(3)}, {2, parent(1)}, {3, parent(2)}});
  EXPECT_EQ(delegation_cascade_order(*cache, id_of(1)), (std::vector<core::Uuid>{id_of(3), id_of(2)}));
  const std::string expected = "delegation cascade: cycle or duplicate parent edge detected at work_item " +
                               id_of(1).to_string() + " (parent " + id_of(3).to_string() + "); skipping";
  const auto lines = capture.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const auto& line) {
                            return line.level == core::log::Level::Warn && line.message == expected;
                          }),
            1);
}

TEST(DelegationCascadeOrder, IdOrderIsTheOrderOfTheTexts) {
  core::Uuid::Bytes low{};
  core::Uuid::Bytes high{};
  low[0] = 0x7f;
  high[0] = 0x80;  // above 0x7f only when bytes compare unsigned
  EXPECT_TRUE(cascade_order_is_less(core::Uuid(low), 1, core::Uuid(high), 1));
  EXPECT_LT(core::Uuid(low).to_string(), core::Uuid(high).to_string());
  EXPECT_TRUE(cascade_order_is_less(core::Uuid(high), 2, core::Uuid(low), 1));
  EXPECT_FALSE(cascade_order_is_less(core::Uuid(low), 1, core::Uuid(low), 1));
}

class DelegationCascadeTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  core::WorkItemFull session(std::optional<core::Uuid> parent_id,
                             core::WorkItemStatus status = core::WorkItemStatus::Running) {
    core::WorkItemFull w = item("delegate", scratch_.path().string(), status);
    agent_of(w).agent_id = "codex";
    if (parent_id)
      agent_of(w).harness_state.metadata["parent_work_item_id"] =
          core::JsonValue(json(parent_id->to_string()));
    ctx_->persist_work_item(w);
    return w;
  }

  // The fake agent, registered as the session's live process; it notes its
  // name in `stops_` when it is sent SIGTERM.
  std::shared_ptr<adapters::ManagedProcess> start_agent(const core::Uuid& id, const std::string& name,
                                                        bool stubborn = false) {
    core::SpawnOptions options(tavrin::testing::fake_agent().string());
    options.env_set("FAKE_AGENT_MODE", "stop-log");
    options.env_set("FAKE_AGENT_NAME", name);
    options.env_set("FAKE_AGENT_STOPS", stops_.string());
    if (stubborn) options.env_set("FAKE_AGENT_STUBBORN", "1");
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    auto child = core::spawn(options);
    EXPECT_TRUE(child);
    auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
    auto state = std::make_shared<ProcessState>();
    state->process = process;
    ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
      ManagedProcess entry{process->pid(), registry.next_generation(id), state, false};
      entry.agent_id = "codex";
      entry.permission_mode = "default";
      entry.reasoning_effort = "medium";
      registry.insert(id, std::move(entry));
    });
    // The trap is set once the agent has announced itself.
    EXPECT_TRUE(tavrin::testing::eventually([&] { return lines(started()).size() > started_count_; }));
    ++started_count_;
    return process;
  }

  std::filesystem::path started() const { return stops_.string() + ".started"; }

  static std::vector<std::string> lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  tavrin::testing::TempDir scratch_{"tavrin-cascade"};
  std::filesystem::path stops_ = scratch_.path() / "stops";
  std::size_t started_count_ = 0;
  engine::sessions::launch::McpRegistries registries_{
      std::make_shared<engine::sessions::launch::McpCapabilityRegistry>(),
      std::make_shared<engine::sessions::launch::McpBootstrapRegistry>(),
      std::make_shared<engine::sessions::launch::McpReadyRegistry>()};
  DisconnectTimings timings_{std::chrono::milliseconds(1500), std::chrono::milliseconds(1000),
                             std::chrono::milliseconds(100)};
};

TEST_F(DelegationCascadeTest, DisconnectStopsTheGrandchildFirstAndTheRootLast) {
  const core::WorkItemFull root = session(std::nullopt);
  const core::WorkItemFull child = session(root.id);
  const core::WorkItemFull grandchild = session(child.id, core::WorkItemStatus::Waiting);
  // Finished without a live process: nothing to stop, and not touched.
  const core::WorkItemFull finished = session(root.id, core::WorkItemStatus::Completed);
  auto root_agent = start_agent(root.id, "root");
  auto child_agent = start_agent(child.id, "child");
  auto grandchild_agent = start_agent(grandchild.id, "grandchild");

  ASSERT_TRUE(disconnect_session(*ctx_, registries_, root.id, timings_));
  EXPECT_EQ(lines(stops_), (std::vector<std::string>{"grandchild", "child", "root"}));
  for (const auto& id : {root.id, child.id, grandchild.id}) {
    EXPECT_FALSE(ctx_->process_manager->contains(id));
    EXPECT_EQ(ctx_->work_items->load(id)->status, core::WorkItemStatus::Stopped);
  }
  EXPECT_EQ(ctx_->work_items->load(finished.id)->status, core::WorkItemStatus::Completed);
  EXPECT_TRUE(root_agent->child().try_wait().value().has_value());
}

TEST_F(DelegationCascadeTest, ASecondDisconnectDuringTheFirstFindsTheSessionBusy) {
  const core::WorkItemFull w = session(std::nullopt);
  // It outlives SIGTERM, so the first disconnect waits for it a while.
  auto agent = start_agent(w.id, "agent", /*stubborn=*/true);

  Result<void, SessionServiceError> first;
  std::thread running([&] { first = disconnect_session(*ctx_, registries_, w.id, timings_); });
  ASSERT_TRUE(tavrin::testing::eventually([&] { return !lines(stops_).empty(); }));
  auto second = disconnect_session(*ctx_, registries_, w.id, timings_);
  running.join();

  ASSERT_TRUE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            SessionServiceError::invalid_state("starting", "run_lifecycle", "Session is already starting"));
  EXPECT_EQ(agent->child().wait_for(std::chrono::seconds(5)).value()->signal, SIGKILL);
  // The claim went with the first disconnect.
  EXPECT_TRUE(claim_session_start(*ctx_, w.id));
}

TEST_F(DelegationCascadeTest, OneOfSixteenConcurrentClaimsWins) {
  const core::Uuid id = core::Uuid::new_v4();
  std::atomic<bool> go = false;
  std::atomic<int> won = 0;
  std::atomic<int> busy = 0;
  std::vector<std::optional<SessionStartClaim>> held(16);
  std::vector<std::thread> threads;
  for (int n = 0; n < 16; ++n) {
    threads.emplace_back([&, n] {
      while (!go) std::this_thread::yield();
      auto claim = claim_session_start(*ctx_, id);
      if (claim) {
        ++won;
        held[n].emplace(std::move(*claim));
      } else if (claim.error().display() == "Session is already starting") {
        ++busy;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  EXPECT_EQ(busy, 15);
  // Another session is claimed independently; the id is free once the winner lets go.
  EXPECT_TRUE(claim_session_start(*ctx_, core::Uuid::new_v4()));
  held.clear();
  EXPECT_TRUE(claim_session_start(*ctx_, id));
}

}  // namespace
}  // namespace tavrin::engine::sessions

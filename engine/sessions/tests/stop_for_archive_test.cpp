#include "engine/sessions/stop_for_archive.hpp"

#include <csignal>

#include <gtest/gtest.h>

#include "adapters/managed_process.hpp"
#include "core/log.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::sessions {
namespace {

using core::log::Level;

class StopForArchiveTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  // A live process registered for the session: a shell that ignores SIGTERM
  // when `stubborn`.
  std::shared_ptr<adapters::ManagedProcess> register_process(const core::Uuid& id, bool stubborn) {
    core::SpawnOptions options("/bin/sh",
                               {"-c", stubborn ? "trap '' TERM; while :; do sleep 1; done" : "sleep 30"});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    auto child = core::spawn(options);
    EXPECT_TRUE(child);
    auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
    auto state = std::make_shared<ProcessState>();
    state->process = process;
    ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
      const std::uint64_t generation = registry.next_generation(id);
      registry.insert(id, ManagedProcess{process->pid(), generation, state, false});
    });
    // Give the shell time to install its trap.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return process;
  }

  std::optional<std::uint8_t> mark_of(const core::Uuid& id, std::uint64_t generation) {
    return ctx_->process_manager->with_registry(
        [&](ProcessRegistry& registry) { return registry.expected_exit(id, generation); });
  }

  engine::sessions::launch::McpRegistries registries_{
      std::make_shared<engine::sessions::launch::McpCapabilityRegistry>(),
      std::make_shared<engine::sessions::launch::McpBootstrapRegistry>(),
      std::make_shared<engine::sessions::launch::McpReadyRegistry>()};
};

TEST_F(StopForArchiveTest, NothingLiveNothingCalled) {
  const core::Uuid id = core::Uuid::new_v4();
  auto claim = claim_session_start(*ctx_, id);
  ASSERT_TRUE(claim);
  bool called = false;
  core::log::ScopedCapture capture;
  stop_live_process_for_archive(
      *claim,
      [&](const core::Uuid&) -> Result<void, SessionServiceError> {
        called = true;
        return {};
      },
      *ctx_, kArchiveExitReason);
  EXPECT_FALSE(called);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(StopForArchiveTest, ASurvivorOfAFailedDisconnectIsMarkedAndKilled) {
  const core::Uuid id = core::Uuid::new_v4();
  auto process = register_process(id, /*stubborn=*/true);
  auto claim = claim_session_start(*ctx_, id);
  ASSERT_TRUE(claim);
  core::log::ScopedCapture capture;
  const auto started = std::chrono::steady_clock::now();
  stop_live_process_for_archive(
      *claim,
      [&](const core::Uuid&) -> Result<void, SessionServiceError> {
        return unexpected(SessionServiceError::internal("the process ignored SIGTERM"));
      },
      *ctx_, kArchiveExitReason);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
  EXPECT_TRUE(capture.contains(Level::Warn, "stop_live_process_for_archive: disconnect_session failed for " +
                                                id.to_string() +
                                                ": Internal error: the process ignored SIGTERM"));
  EXPECT_TRUE(capture.contains(Level::Warn, "survived graceful disconnect; killing pid " +
                                                std::to_string(process->pid()) + " directly"));
  auto status = process->child().try_wait();
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->signal, SIGKILL);
  EXPECT_EQ(mark_of(id, 0), kArchiveExitReason);
}

TEST_F(StopForArchiveTest, WithoutAHostHandleTheProcessIsKilledDirectly) {
  const core::Uuid id = core::Uuid::new_v4();
  auto process = register_process(id, /*stubborn=*/false);
  auto claim = claim_session_start(*ctx_, id);
  ASSERT_TRUE(claim);
  stop_live_process_for_archive(*claim, {}, *ctx_, 7);
  auto status = process->child().try_wait();
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->signal, SIGTERM);
  EXPECT_EQ(mark_of(id, 0), 7);
}

TEST_F(StopForArchiveTest, TheFirstMarkOfAProcessStays) {
  const core::Uuid id = core::Uuid::new_v4();
  auto process = register_process(id, false);
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    mark_expected_exit(registry, id, 1);
    mark_expected_exit(registry, id, 2);
  });
  EXPECT_EQ(mark_of(id, 0), 1);
  // A new launch of the session starts over.
  ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { (void)registry.next_generation(id); });
  EXPECT_FALSE(mark_of(id, 0));
  process->child().kill().value();
}

TEST_F(StopForArchiveTest, DisconnectStopsTheProcessInsideTheHeldClaim) {
  const core::Uuid id = core::Uuid::new_v4();
  auto process = register_process(id, false);
  tavrin::testing::write_file(paths_.root / "mcp-spawn" / (id.to_string() + ".json"), "{}");
  auto claim = claim_session_start(*ctx_, id);
  ASSERT_TRUE(claim);
  // Outside the claim's scope the disconnect finds the session busy.
  auto busy = disconnect_session(*ctx_, registries_, id);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "Session is already starting");
  stop_live_process_for_archive(
      *claim, [&](const core::Uuid& session) { return disconnect_session(*ctx_, registries_, session); },
      *ctx_, kArchiveExitReason);
  EXPECT_FALSE(ctx_->process_manager->contains(id));
  EXPECT_FALSE(std::filesystem::exists(paths_.root / "mcp-spawn" / (id.to_string() + ".json")));
}

TEST_F(StopForArchiveTest, ArchiveCommand) {
  auto invalid = archive_work_item(*ctx_, "not-a-uuid", {}, {});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid UUID format");

  const core::Uuid id = core::Uuid::new_v4();
  bool cascaded = false;
  ArchiveCascade cascade = [&](const core::Uuid&) -> Result<void, core::CoreError> {
    cascaded = true;
    return {};
  };
  {
    auto claim = claim_session_start(*ctx_, id);
    ASSERT_TRUE(claim);
    auto busy = archive_work_item(*ctx_, id.to_string(), {}, cascade);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "Session is already starting; archive it once it settles");
    EXPECT_FALSE(cascaded);
  }
  auto process = register_process(id, false);
  ASSERT_TRUE(archive_work_item(
      *ctx_, id.to_string(),
      [&](const core::Uuid& session) { return disconnect_session(*ctx_, registries_, session); }, cascade));
  EXPECT_TRUE(cascaded);
  EXPECT_FALSE(ctx_->process_manager->contains(id));
  EXPECT_TRUE(claim_session_start(*ctx_, id)) << "the claim was released";
}

TEST_F(StopForArchiveTest, RetryStopOfThePriorAttempt) {
  const core::Uuid owner = core::Uuid::new_v4();
  auto claim = claim_session_start(*ctx_, owner);
  ASSERT_TRUE(claim);
  RetryStopServices services;
  services.is_stalled = [](const core::WorkItemFull&) -> Result<bool, std::string> { return true; };
  int stops = 0;
  services.stop_session = [&](const core::Uuid&) -> Result<void, std::string> {
    ++stops;
    return {};
  };

  // The prior attempt's record is gone while its process still runs.
  const core::Uuid gone = core::Uuid::new_v4();
  auto gone_process = register_process(gone, false);
  auto disappeared = stop_prior_attempt_for_retry(*ctx_, *claim, {true, gone, 0, std::nullopt}, services);
  ASSERT_FALSE(disappeared);
  EXPECT_EQ(disappeared.error(),
            "retry prior " + gone.to_string() + " disappeared from storage while its process remained live");

  // The prior attempt restarted after the retry was planned.
  core::WorkItemFull prior = item("prior");
  ASSERT_TRUE(ctx_->work_items->save(prior));
  auto process = register_process(prior.id, false);
  auto changed = stop_prior_attempt_for_retry(*ctx_, *claim, {true, prior.id, 5, std::nullopt}, services);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "retry prior " + prior.id.to_string() + " process generation changed before stop");
  EXPECT_EQ(stops, 0);

  // The planned process, stalled and quiet: stopped.
  ASSERT_TRUE(stop_prior_attempt_for_retry(*ctx_, *claim, {true, prior.id, 0, std::nullopt}, services));
  EXPECT_EQ(stops, 1);
  // Not asked to stop, or not stalled: nothing happens.
  ASSERT_TRUE(stop_prior_attempt_for_retry(*ctx_, *claim, {false, prior.id, 9, std::nullopt}, services));
  services.is_stalled = [](const core::WorkItemFull&) -> Result<bool, std::string> { return false; };
  ASSERT_TRUE(stop_prior_attempt_for_retry(*ctx_, *claim, {true, prior.id, 9, std::nullopt}, services));
  EXPECT_EQ(stops, 1);
  process->child().kill().value();
  gone_process->child().kill().value();
}

}  // namespace
}  // namespace tavrin::engine::sessions

#include "desktop/cloud_state_bridge.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_config.hpp"
#include "core/log.hpp"
#include "desktop/tests/support/desktop_context.hpp"

namespace tavrin::desktop {
namespace {

using namespace std::chrono_literals;
namespace cloud = engine::cloud;
using testing::DesktopContext;
using testing::RecordingShell;

// Sends `events`, closes the channel and runs the bridge to its end.
void run_bridge(const std::shared_ptr<RecordingShell>& shell, std::vector<cloud::CloudStateEvent> events,
                CloudStateBridgeHooks hooks = {}) {
  auto [sender, receiver] = core::broadcast<cloud::CloudStateEvent>(cloud::kCloudStateCapacity);
  for (auto& e : events) ASSERT_TRUE(sender.send(std::move(e)));
  { auto closing = std::move(sender); }
  cloud_state_bridge(shell, std::move(receiver), std::move(hooks));
}

cloud::RoutineRunFailed routine_failure(std::optional<std::string> schedule,
                                        std::optional<std::string> assistant) {
  return cloud::RoutineRunFailed{"schedule",           "Nightly",    "boom", "run", std::move(schedule),
                                 std::move(assistant), std::nullopt, 42};
}

TEST(CloudStateBridge, EmitsOneWindowEventPerEventInSendingOrderThenEndsQuietly) {
  auto shell = std::make_shared<RecordingShell>();
  log::ScopedCapture capture;
  run_bridge(shell, {cloud::ConnectionState{"connected"}, cloud::OrgTagsUpdated{},
                     cloud::PortsUpdated{nlohmann::json::parse(R"({"ports":[1]})")}});
  EXPECT_EQ(shell->emitted(),
            (std::vector<std::string>{"cloud-connection-state", "org-tags-updated", "ports-updated"}));
  const auto steps = shell->steps();
  EXPECT_EQ(steps[0].target, "*");
  EXPECT_EQ(steps[0].payload, "connected");
  EXPECT_EQ(steps[1].payload, nullptr);
  EXPECT_EQ(steps[2].payload["ports"][0], 1);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(CloudStateBridge, LagIsReportedOnceAndTheOldestKeptEventFollows) {
  auto shell = std::make_shared<RecordingShell>();
  std::vector<cloud::CloudStateEvent> events;
  for (int i = 0; i < 300; ++i) events.emplace_back(cloud::ConnectionState{std::to_string(i)});
  log::ScopedCapture capture;
  run_bridge(shell, std::move(events));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Cloud state subscriber lagged, dropped 44 events"));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavrin");
  const auto steps = shell->steps();
  ASSERT_EQ(steps.size(), 256u);
  EXPECT_EQ(steps.front().payload, "44");
  EXPECT_EQ(steps.back().payload, "299");
}

TEST(CloudStateBridge, HostRevokedEmitsBeforeTheRevocationStarts) {
  auto shell = std::make_shared<RecordingShell>();
  int revocations = 0;
  CloudStateBridgeHooks hooks;
  hooks.revoke_host = [&] { ++revocations; };
  run_bridge(shell, {cloud::HostRevoked{"gone"}, cloud::HostRevoked{"again"}}, hooks);
  EXPECT_EQ(shell->trail(), (std::vector<std::string>{"cloud-revoked", "spawn", "cloud-revoked", "spawn"}));
  EXPECT_EQ(shell->steps()[0].payload, nlohmann::json::parse(R"({"reason":"gone"})"));
  EXPECT_EQ(revocations, 2);
}

TEST(CloudStateBridge, EngineCreatedWorkItemsGetAWatchWhenIdentified) {
  auto shell = std::make_shared<RecordingShell>();
  std::vector<std::pair<core::Uuid, std::string>> watched;
  CloudStateBridgeHooks hooks;
  hooks.watch_work_item = [&](const core::Uuid& id, const std::string& dir) {
    watched.emplace_back(id, dir);
  };
  const auto id = core::Uuid::new_v4();
  const std::string good = R"({"id":")" + id.to_string() + R"(","working_directory":"/w"})";
  run_bridge(
      shell,
      {cloud::WorkItemCreated{nlohmann::json::parse(good)},
       cloud::WorkItemCreated{nlohmann::json::parse(good)},
       cloud::WorkItemCreated{nlohmann::json::parse(R"({"id":"not-a-uuid","working_directory":"/w"})")},
       cloud::WorkItemCreated{
           nlohmann::json::parse(R"({"id":")" + id.to_string() + R"(","working_directory":""})")},
       cloud::WorkItemCreated{nlohmann::json::parse(R"({"id":")" + id.to_string() + R"("})")},
       cloud::WorkItemCreated{nlohmann::json::parse(R"([1])")}},
      hooks);
  EXPECT_EQ(shell->emitted().size(), 6u);
  ASSERT_EQ(watched.size(), 2u);
  EXPECT_EQ(watched[0].first, id);
  EXPECT_EQ(watched[0].second, "/w");
}

class RoutineFailureGate : public ::testing::Test {
 protected:
  void settings(const std::function<void(core::AppConfig&)>& change) {
    core::AppConfig config;
    change(config);
    ASSERT_TRUE(core::save_app_config(env_.paths.config_file, config));
  }
  std::vector<RoutineFailureNotice> run(cloud::RoutineRunFailed event) {
    std::vector<RoutineFailureNotice> notices;
    CloudStateBridgeHooks hooks;
    hooks.routine_failure_notice = [&](const RoutineFailureNotice& n) { notices.push_back(n); };
    hooks.now = [] { return core::from_epoch_ms(1'700'000'000'000); };
    run_bridge(env_.shell, {std::move(event)}, hooks);
    return notices;
  }

  DesktopContext env_;
};

TEST_F(RoutineFailureGate, NoticeIdentifierPrefersScheduleThenAssistantThenSource) {
  settings([](core::AppConfig&) {});
  EXPECT_EQ(run(routine_failure("s1", "a1")),
            (std::vector<RoutineFailureNotice>{{"Nightly: boom", "routine-fail:s1"}}));
  EXPECT_EQ(run(routine_failure(std::nullopt, "a1"))[0].identifier, "routine-fail:a1");
  EXPECT_EQ(run(routine_failure(std::nullopt, std::nullopt))[0].identifier, "routine-fail:schedule");
  EXPECT_EQ(env_.shell->emitted(),
            (std::vector<std::string>{"routine-run-failed", "routine-run-failed", "routine-run-failed"}));
}

TEST_F(RoutineFailureGate, SettingsCanHoldTheNoticeBackButNeverTheEvent) {
  const std::vector<std::function<void(core::AppConfig&)>> held_back = {
      [](core::AppConfig& c) { c.notifications.enabled = false; },
      [](core::AppConfig& c) { c.notifications.on_workflow_failure = false; },
      [](core::AppConfig& c) { c.notifications.paused_until = core::from_epoch_ms(1'700'000'060'000); },
  };
  for (const auto& change : held_back) {
    settings(change);
    EXPECT_TRUE(run(routine_failure("s1", std::nullopt)).empty());
  }
  settings([](core::AppConfig& c) { c.notifications.paused_until = core::from_epoch_ms(1'600'000'000'000); });
  EXPECT_EQ(run(routine_failure("s1", std::nullopt)).size(), 1u);

  std::ofstream(env_.paths.config_file) << "schema_version = 2\n[notifications]\nenabled = \"yes\"\n";
  EXPECT_TRUE(run(routine_failure("s1", std::nullopt)).empty());
  EXPECT_EQ(env_.shell->emitted().size(), 5u);
  const auto last = env_.shell->steps().back();
  EXPECT_EQ(last.payload["schedule_id"], "s1");
  EXPECT_EQ(last.payload["assistant_id"], nullptr);
}

TEST(CloudStateBridgeStart, SubscribesToTheContextChannel) {
  DesktopContext env;
  env.shell->tasks_on_threads = true;
  start_cloud_state_bridge(env.shell, {});
  env.context->send_cloud_state(cloud::AgentsUpdated{nlohmann::json::parse(R"({"revision":1})")});
  for (int i = 0; i < 200 && env.shell->emitted().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(env.shell->emitted(), (std::vector<std::string>{"agents-updated"}));
  // The context keeps its sender for life; dropping it closes the channel and ends the bridge.
  env.context.reset();
  env.shell->app.reset();
  env.shell->join();
}

TEST(EngineCreatedWorkItemWatch, ADeletedItemIsSkippedQuietly) {
  DesktopContext env;
  log::ScopedCapture capture;
  watch_engine_created_work_item(*env.shell, core::Uuid::new_v4(), "/w");
  EXPECT_FALSE(capture.contains(log::Level::Warn, "git_watcher"));
}

}  // namespace
}  // namespace tavrin::desktop

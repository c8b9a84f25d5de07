// The daemon's cloud-state subscriber, its session operations' own checks,
// the user token provider, the health API's bodies and the analytics refresh.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "cli/daemon/analytics_refresh.hpp"
#include "cli/daemon/cli_session_ops.hpp"
#include "cli/daemon/cli_user_token_provider.hpp"
#include "cli/daemon/cloud_state_subscriber.hpp"
#include "cli/daemon/daemon_sinks.hpp"
#include "cli/daemon/http_api.hpp"
#include "cli/tests/support/daemon_context.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/host/telemetry_client.hpp"
#include "engine/mcp_http_server/server_context.hpp"

namespace tavrin::cli::daemon {
namespace {

using namespace std::chrono_literals;
namespace cloud = engine::cloud;

struct CloudStateSubscriberTest : ::testing::Test {
  testing::VerboseLog verbose;
  std::shared_ptr<cloud::SharedRelayConnection> relay = std::make_shared<cloud::SharedRelayConnection>("cli");
  std::shared_ptr<engine::host::TelemetryClient> telemetry =
      std::make_shared<engine::host::TelemetryClient>(engine::host::TelemetryConfig{});
  core::OneShotReceiver<ShutdownSignal> stop;
  std::optional<CloudStateSubscriber> subscriber;

  void SetUp() override {
    auto [sender, receiver] = core::oneshot<ShutdownSignal>();
    stop = std::move(receiver);
    subscriber.emplace(std::move(sender), relay, telemetry);
  }
  bool handle(cloud::CloudStateEvent event) { return subscriber->handle(std::move(event)); }
};

TEST_F(CloudStateSubscriberTest, OnlyTheFirstRevocationAsksToStop) {
  log::ScopedCapture capture;
  EXPECT_TRUE(handle(cloud::HostRevoked{"tenant reset"}));
  EXPECT_TRUE(handle(cloud::HostRevoked{"again"}));
  EXPECT_FALSE(subscriber->holds_shutdown_sender());
  auto sent = stop.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->display(), "host_revoked(tenant reset)");
  std::size_t logged = 0;
  for (const auto& line : capture.lines())
    logged += line.message.starts_with("Host revoked by relay") ? 1 : 0;
  EXPECT_EQ(logged, 2u) << "every event reaches the logger";
}

TEST_F(CloudStateSubscriberTest, ConnectedCopiesTheRelaysIdentity) {
  // Before the relay stored a reply nothing is set; then exactly "connected" counts.
  EXPECT_TRUE(handle(cloud::ConnectionState{"connected"}));
  EXPECT_FALSE(telemetry->tenant_id());
  relay->connection.set_connected_info({"tenant-1", std::string("host-1")});
  for (const char* state : {"Connected", " connected", "connecting"})
    EXPECT_TRUE(handle(cloud::ConnectionState{state}));
  EXPECT_FALSE(telemetry->tenant_id());
  EXPECT_TRUE(handle(cloud::ConnectionState{"connected"}));
  EXPECT_EQ(telemetry->tenant_id(), "tenant-1");
  EXPECT_EQ(telemetry->host_id(), "host-1");
  // A reply without a host id keeps the stored one.
  relay->connection.set_connected_info({"tenant-2", std::nullopt});
  EXPECT_TRUE(handle(cloud::ConnectionState{"connected"}));
  EXPECT_EQ(telemetry->tenant_id(), "tenant-2");
  EXPECT_EQ(telemetry->host_id(), "host-1");
  EXPECT_TRUE(subscriber->holds_shutdown_sender());
}

TEST_F(CloudStateSubscriberTest, LagIsOneWarningAndClosingEndsWithoutASignal) {
  auto receiver = [] {
    auto [sender, receiver] = core::broadcast<cloud::CloudStateEvent>(2);
    for (int i = 0; i < 5; ++i) (void)sender.send(cloud::ConnectionState{"s" + std::to_string(i)});
    return std::move(receiver);  // every sender gone: the channel closes after these
  }();
  log::ScopedCapture capture;
  while (subscriber->handle(receiver.recv())) {
  }
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Cloud state subscriber lagged dropped=3"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Cloud connection state changed state=s3"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Cloud connection state changed state=s4"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Cloud state channel closed"));
  EXPECT_FALSE(subscriber->holds_shutdown_sender());
  EXPECT_FALSE(stop.try_recv()) << "the sender is let go unsent";
}

TEST(CloudStateLog, LevelsAndFieldsOfSomeKinds) {
  testing::VerboseLog verbose;
  log::ScopedCapture capture;
  log_cloud_state_event(cloud::CoolingOff{1700000000000, 3});
  log_cloud_state_event(cloud::PortsUpdated{});
  log_cloud_state_event(cloud::AgentsUpdated{});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u) << "ports updates are for a window only";
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].message,
            "Relay rate-limit cool-off applied — reconnect will sleep until the deadline "
            "cooling_off_until_ms=1700000000000 consecutive_429s=3");
  EXPECT_EQ(lines[1].level, log::Level::Debug);
  EXPECT_EQ(lines[1].message, "CloudStateEvent: AgentsUpdated");
  EXPECT_EQ(lines[1].target, "tavrin::daemon");
}

TEST(CliSessionOps, MessageEntryCap) {
  struct Case {
    std::optional<std::size_t> attachments;
    std::optional<std::size_t> context_items;
    bool passes;
    std::size_t count;
  };
  const Case cases[] = {{20, 12, true, 32},
                        {20, 13, false, 33},
                        {std::nullopt, std::nullopt, true, 0},
                        {std::nullopt, 33, false, 33}};
  for (const auto& c : cases) {
    engine::sessions::MessageInputs inputs;
    if (c.attachments) inputs.attachments = std::vector<core::AttachmentInput>(*c.attachments);
    if (c.context_items) inputs.context_items = std::vector<core::ContextItem>(*c.context_items);
    auto checked = check_message_entries(inputs);
    EXPECT_EQ(checked.has_value(), c.passes) << c.count;
    if (!c.passes) {
      EXPECT_EQ(checked.error().display(), "Validation error for attachments: too many message entries: " +
                                               std::to_string(c.count) + " exceeds the 32 total cap");
    }
  }
}

TEST(CliSessionOps, ErrorRenderings) {
  using engine::sessions::SessionServiceError;
  EXPECT_EQ(debug_rendering(SessionServiceError::not_found("work_item", "abc")),
            R"(NotFound { resource: "work_item", id: "abc" })");
  EXPECT_EQ(debug_rendering(SessionServiceError::validation("attachments", "too \"many\"")),
            R"(ValidationError { field: "attachments", message: "too \"many\"" })");
  EXPECT_EQ(debug_rendering(SessionServiceError::internal("boom")), R"(Internal { message: "boom" })");
  EXPECT_EQ(debug_rendering(SessionServiceError::invalid_state("Running", "resume", "busy")),
            R"(InvalidState { current_state: "Running", attempted_action: "resume", message: "busy" })");
}

TEST(CliSessionOps, RelaunchKindFollowsTheRecordedSession) {
  core::WorkItemFull item;
  item.kind = core::InteractiveKind{core::AgentBinding{"codex", std::string("/s.jsonl"), {}}};
  EXPECT_EQ(relaunch_kind(item), LaunchKind::Relaunch);
  item.kind = core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}};
  EXPECT_EQ(relaunch_kind(item), LaunchKind::Fresh);
  core::AssistantKind assistant;
  assistant.agent.session_path = "/s.jsonl";
  item.kind = assistant;
  EXPECT_EQ(relaunch_kind(item), LaunchKind::Fresh);
}

TEST(CliSessionOps, RunLifecycleOfAMissingItem) {
  testing::DaemonContext daemon;
  auto server = engine::mcp_http_server::make_server_context(daemon.ctx, {daemon.runtime.get()});
  CliSessionOps ops(nullptr, server);
  const auto id = core::Uuid::new_v4();
  auto launched = ops.launch_lifecycle(*daemon.ctx, id, "hi", {});
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Failed to load work item: Work item not found: " + id.to_string());
  auto request = ops.launch_request(LaunchKind::Resume, std::nullopt, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(request.intent, engine::sessions::launch::LaunchIntent::Resume);
  EXPECT_FALSE(request.message);
  EXPECT_FALSE(request.attachments);
  EXPECT_TRUE(request.git_baseline);
}

TEST(CliSessionOps, SlashCommandsOfTheHomeAndTheProject) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", (dir.path() / "home").string());
  dir.write("home/.claude/commands/deploy.md", "---\ndescription: Home deploy\n---\n");
  dir.write("project/.claude/commands/deploy.md", "---\ndescription: \"Project deploy\"\n---\n");
  dir.write("project/.claude/commands/review.md", "---\ndescription: Not the built-in\n---\n");
  dir.write("project/.claude/commands/notes.MD", "---\ndescription: Not a command\n---\n");
  dir.write("project/.claude/skills/lint/SKILL.md", "---\ndescription: Lint skill\n---\n");
  dir.write("project/.claude/skills/empty/README.md", "x");
  CliSessionOps ops(nullptr, nullptr);
  auto commands = ops.discover_slash_commands((dir.path() / "project").string());
  std::map<std::string, std::string> by_name;
  for (const auto& command : commands) by_name[command["name"]] = command["description"];
  EXPECT_EQ(by_name["review"], "Review code changes");
  EXPECT_EQ(by_name["deploy"], "Project deploy");
  EXPECT_EQ(by_name["lint"], "Lint skill");
  EXPECT_FALSE(by_name.contains("notes"));
  EXPECT_FALSE(by_name.contains("empty"));
  EXPECT_EQ(commands.size(), 13u);
}

TEST(CliUserTokenProvider, AHostWithoutAUser) {
  CliUserTokenProvider provider;
  for (auto token : {provider.access_token(), provider.force_refresh()}) {
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind, engine::cloud::UserTokenError::Kind::NoUserToken);
    EXPECT_EQ(token.error().display(), "no user token available on this host");
  }
  auto record = provider.token_record();
  ASSERT_TRUE(record);
  EXPECT_FALSE(*record);
}

TEST(HealthApi, BodiesInTheirFieldOrder) {
  EXPECT_EQ(health_body(7, std::nullopt), std::string(R"({"status":"ok","version":")") + TAVRIN_VERSION +
                                              R"(","uptime_secs":7,"mcp_binary":null})");
  EXPECT_EQ(health_body(0, "/opt/t/tavrin-mcp"),
            std::string(R"({"status":"ok","version":")") + TAVRIN_VERSION +
                R"(","uptime_secs":0,"mcp_binary":"/opt/t/tavrin-mcp"})");

  engine::work_items::WorkItemCache cache;
  const core::Uuid project = core::Uuid::new_v4();
  std::vector<core::Uuid> ids;
  for (int s = 0; s < 8; ++s) {
    core::WorkItemFull item;
    item.id = core::Uuid::new_v4();
    ids.push_back(item.id);
    item.name = "n" + std::to_string(s);
    item.status = static_cast<core::WorkItemStatus>(s);
    item.project_id = project;
    item.created_at = core::from_epoch_ms(1735787045000 + (s == 1 ? 500 : 0));
    cache.put(item);
  }
  DaemonHealthState state;
  state.scheduler_active = true;
  auto parsed = nlohmann::json::parse(state_body(state, cache));
  EXPECT_EQ(parsed["session_count"], 3);
  EXPECT_EQ(parsed["cloud_connection"], "disconnected");
  EXPECT_TRUE(state_body(state, cache).starts_with(R"({"cloud_connection":"disconnected","uptime_secs":)"));

  auto sessions = nlohmann::json::parse(sessions_body(cache))["sessions"];
  ASSERT_EQ(sessions.size(), 8u);
  std::set<std::string> statuses;
  for (const auto& s : sessions) {
    statuses.insert(s["status"]);
    const bool half = s["status"] == "Ready";
    EXPECT_EQ(s["created_at"], half ? "2025-01-02T03:04:05.500+00:00" : "2025-01-02T03:04:05+00:00");
    EXPECT_EQ(s["project_id"], project.to_string());
  }
  EXPECT_EQ(statuses, (std::set<std::string>{"Stopped", "Ready", "Running", "Waiting", "Completed", "Failed",
                                             "Paused", "Interrupted"}));
  EXPECT_EQ(sessions_body(engine::work_items::WorkItemCache{}), R"({"sessions":[]})");
}

TEST(AnalyticsRefresh, ShutdownAbandonsTheWaitWithoutKillingTheProgram) {
  testing::TempDir dir;
  const auto program = dir.write("slow", "#!/bin/sh\nsleep 0.5\ntouch \"$2/finished\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_analytics_refresh(program, dir.path() / "out", stop.get_token()), RefreshOutcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
  stopper.join();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "finished")) << "the program ran on to its end";
}

TEST(AnalyticsRefresh, MissedTicksFollowEachOtherAtOnce) {
  testing::TempDir dir;
  // Each run takes longer than the period: the next starts right after it.
  const auto program = dir.write("counting", "#!/bin/sh\necho x >> \"$2/runs\"\nsleep 0.2\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  {
    auto loop = AnalyticsRefreshLoop::spawn(dir.path() / "out", 50ms, program);
    std::this_thread::sleep_for(700ms);
  }
  const auto runs = dir.read("out/runs");
  EXPECT_GE(std::count(runs.begin(), runs.end(), '\n'), 3) << runs;
}

}  // namespace
}  // namespace tavrin::cli::daemon

namespace tavrin::cli::daemon {
namespace {

TEST(DaemonRelayEventSink, OfflineEventsAreDroppedAndOnlineOnesSent) {
  auto relay = std::make_shared<engine::cloud::SharedRelayConnection>("cli");
  auto link = std::make_shared<engine::cloud::CloudLinkState>();
  link->connection = relay;
  DaemonRelayEventSink sink(link, nullptr, nullptr);
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.kind = core::InteractiveKind{};
  EXPECT_TRUE(sink.emit(engine::WorkItemUpdated{item}));

  auto [raw_sender, raw] = core::channel<std::string>(16);
  auto [message_sender, messages] = core::channel<engine::cloud::CloudOutgoingMessage>(16);
  relay->connection.attach_senders(raw_sender, message_sender);
  relay->connection.set_connected(true);
  EXPECT_TRUE(sink.emit(engine::WorkItemUpdated{item}));
  EXPECT_TRUE(raw.try_recv() || messages.try_recv()) << "a connected link gets the event";
}

}  // namespace
}  // namespace tavrin::cli::daemon

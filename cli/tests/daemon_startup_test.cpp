// The daemon's start-up pieces: the machine identity, the cloud environment
// and configuration, the engine lock, the repair of orphaned work items and
// the stop reasons.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/daemon/cloud_setup.hpp"
#include "cli/daemon/engine_lock.hpp"
#include "cli/daemon/machine_identity.hpp"
#include "cli/daemon/shutdown_signal.hpp"
#include "cli/daemon/startup_repair.hpp"
#include "cli/tests/support/daemon_context.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "engine/sessions/interrupted_session.hpp"
#include "engine/sessions/session_log.hpp"
#include "tests/support/files.hpp"

namespace tavrin::cli::daemon {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(MachineIdentity, CreatesOnceThenReads) {
  TempDir root;
  const auto id = load_or_create_machine_id(root.path());
  const auto text = root.read("machine.yaml");
  EXPECT_EQ(text, "machine_id: " + id + "\nfriendly_name: null\nregistered_at: null\nos: linux\nhostname: " +
                      parse_machine_info(text)->hostname + "\nhost_id: null\ntenant_id: null\n");
  const auto modified = std::filesystem::last_write_time(root.path() / "machine.yaml");
  EXPECT_EQ(load_or_create_machine_id(root.path()), id);
  EXPECT_EQ(std::filesystem::last_write_time(root.path() / "machine.yaml"), modified);
}

// The copies an unreadable machine.yaml was moved aside to.
std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with("machine.yaml.unreadable-"))
      copies.push_back(entry.path());
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

TEST(MachineIdentity, ValidFilesAreKeptAsTheyAre) {
  const std::string cases[] = {
      "machine_id: 6F1C2A44-1B6E-4D5C-9B7A-0D5E9C3F2A11\nos: linux\nhostname: a\n",
      "machine_id: 6f1c2a44-1b6e-4d5c-9b7a-0d5e9c3f2a11\nfriendly_name: Laptop\n"
      "registered_at: 2025-01-02T03:04:05Z\nos: linux\nhostname: a\n"
      "host_id: 0a1b2c3d-0000-4000-8000-000000000001\ntenant_id: 0a1b2c3d-0000-4000-8000-000000000002\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    TempDir root;
    root.write("machine.yaml", text);
    EXPECT_EQ(load_or_create_machine_id(root.path()), "6f1c2a44-1b6e-4d5c-9b7a-0d5e9c3f2a11");
    EXPECT_EQ(root.read("machine.yaml"), text) << "a valid file is not rewritten";
    EXPECT_TRUE(kept_copies(root.path()).empty());
  }
}

TEST(MachineIdentity, AnUnreadableFileIsKeptAsideAndWhatCanBeReadCarriedOver) {
  const std::string id = "6f1c2a44-1b6e-4d5c-9b7a-0d5e9c3f2a11";
  const std::string host = "0a1b2c3d-0000-4000-8000-000000000001";
  const std::string tenant = "0a1b2c3d-0000-4000-8000-000000000002";
  struct Case {
    const char* name;
    std::string text;
    bool keeps_id;
    std::optional<std::string> hostname;  // carried over; none: this host's
    bool keeps_registration;
  };
  const Case cases[] = {
      {"two documents", "machine_id: " + id + "\nos: linux\nhostname: a\n---\nos: linux\n", true, "a", false},
      {"no machine id", "os: linux\nhostname: a\nhost_id: " + host + "\ntenant_id: " + tenant + "\n", false,
       "a", true},
      {"not a uuid", "machine_id: nope\nos: linux\nhostname: a\n", false, "a", false},
      {"not yaml", "machine_id: [\n", false, std::nullopt, false},
      {"garbage", std::string("\x01\x02 {{{ \xff\xfe", 9), false, std::nullopt, false},
      {"invalid UTF-8 in one value",
       "machine_id: " + id + "\nos: linux\nhostname: a\xff\nhost_id: " + host + "\ntenant_id: " + tenant +
           "\n",
       true, "a\xEF\xBF\xBD", true},
      {"one field missing",
       "machine_id: " + id +
           "\nfriendly_name: Laptop\nregistered_at: 2025-01-02T03:04:05Z\nhostname: a\nhost_id: " + host +
           "\ntenant_id: " + tenant + "\n",
       true, "a", true},
      {"a duplicate field", "machine_id: " + id + "\nos: linux\nhostname: a\nhostname: b\n", true, "a",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::VerboseLog verbose;
    TempDir root;
    root.write("machine.yaml", c.text);
    log::ScopedCapture capture;
    const auto got = load_or_create_machine_id(root.path());

    const auto copies = kept_copies(root.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testing::read_file(copies[0]), c.text) << "the unreadable file is kept byte for byte";
    EXPECT_TRUE(capture.contains(log::Level::Warn, "kept it as " + copies[0].string()));

    auto info = parse_machine_info(root.read("machine.yaml"));
    ASSERT_TRUE(info) << root.read("machine.yaml");
    EXPECT_EQ(info->machine_id.to_string(), got);
    if (c.keeps_id) {
      EXPECT_EQ(got, id);
    } else {
      EXPECT_NE(got, id);
      EXPECT_EQ(got.size(), 36u);
    }
    EXPECT_EQ(info->os, "linux");
    if (c.hostname) {
      EXPECT_EQ(info->hostname, *c.hostname);
    }
    EXPECT_EQ(info->host_id.has_value(), c.keeps_registration);
    EXPECT_EQ(info->tenant_id.has_value(), c.keeps_registration);
    if (c.keeps_registration) {
      EXPECT_EQ(info->host_id->to_string(), host);
      EXPECT_EQ(info->tenant_id->to_string(), tenant);
    }
    if (std::string(c.name) == "one field missing") {
      EXPECT_EQ(info->friendly_name, "Laptop");
      EXPECT_TRUE(info->registered_at);
    }
    // Repaired once: the next start reads the new file and keeps nothing more.
    EXPECT_EQ(load_or_create_machine_id(root.path()), got);
    EXPECT_EQ(kept_copies(root.path()).size(), 1u);
  }
}

TEST(MachineIdentity, EachUnreadableFileGetsACopyOfItsOwn) {
  TempDir root;
  root.write("machine.yaml", "first damage [\n");
  load_or_create_machine_id(root.path());
  root.write("machine.yaml", "second damage [\n");
  load_or_create_machine_id(root.path());
  const auto copies = kept_copies(root.path());
  ASSERT_EQ(copies.size(), 2u);
  std::vector<std::string> texts = {testing::read_file(copies[0]), testing::read_file(copies[1])};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first damage [\n", "second damage [\n"}));
}

TEST(MachineIdentity, AFolderInPlaceOfTheFileIsMovedAsideWhole) {
  TempDir root;
  root.write("machine.yaml/inside", "kept");
  const auto id = load_or_create_machine_id(root.path());
  const auto copies = kept_copies(root.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(testing::read_file(copies[0] / "inside"), "kept");
  EXPECT_EQ(parse_machine_info(root.read("machine.yaml"))->machine_id.to_string(), id);
}

TEST(MachineIdentity, RootThatCannotBeWrittenGivesAFreshIdEachTime) {
  TempDir root;
  const auto missing = root.path() / "missing";
  const auto first = load_or_create_machine_id(missing);
  EXPECT_NE(load_or_create_machine_id(missing), first);
  EXPECT_FALSE(std::filesystem::exists(missing)) << "the root is never created here";
}

TEST(CloudSetup, EnvironmentComesFromTheVariableThenTheSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> config;
    std::string option;
    std::string expected;
    std::string api_base;
  };
  const Case cases[] = {
      {"variable wins", "staging", "[cloud]\nenvironment = \"production\"\n", "production", "staging",
       "https://api.staging.tavrin.dev"},
      {"settings over option", std::nullopt, "[cloud]\nenvironment = \"local\"\n", "staging", "local",
       "http://127.0.0.1:3000"},
      {"missing settings are the defaults", std::nullopt, std::nullopt, "local", "production",
       "https://api.tavrin.dev"},
      {"unreadable settings: the option", std::nullopt, "not toml [", "staging", "staging",
       "https://api.staging.tavrin.dev"},
      {"empty variable is unknown", "", std::nullopt, "local", "", "https://api.tavrin.dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ScopedEnv root_env("TAVRIN_ROOT", root.str());
    ScopedEnv env("TAVRIN_ENV", c.env);
    if (c.config) root.write("config.toml", *c.config);
    const auto environment = resolve_cloud_environment(c.option);
    EXPECT_EQ(environment.name, c.expected);
    EXPECT_EQ(environment.endpoints.api_base, c.api_base);
  }
}

TEST(CloudSetup, ConfigurationTakesTheClusterAndTheOverrides) {
  ScopedEnv control("TAVRIN_CONTROL_PLANE_URL", std::nullopt);
  ScopedEnv relay("TAVRIN_RELAY_WS_URL", std::nullopt);
  ScopedEnv auth("TAVRIN_AUTH_BASE_URL", std::nullopt);
  CloudConfigInputs inputs;
  inputs.environment = {"production", engine::cloud::cloud_environment_urls("production"),
                        "wss://api.tavrin.dev"};
  inputs.machine_id = "m-1";
  inputs.stored_cluster = engine::cloud::ClusterRef{"c1", "wss://c1.example", "https://c1.example"};

  auto config = build_cloud_config(inputs);
  EXPECT_EQ(config.client_kind, "cli");
  EXPECT_EQ(config.client_version, "1.13.0");
  EXPECT_EQ(config.os, "linux");
  EXPECT_EQ(config.device_id, "m-1");
  EXPECT_FALSE(config.api_key);
  EXPECT_EQ(config.relay_ws_url, "wss://c1.example");
  EXPECT_EQ(config.cluster_id, "c1");

  {
    ScopedEnv set("TAVRIN_CONTROL_PLANE_URL", "http://127.0.0.1:3000");
    auto overridden = build_cloud_config(inputs);
    EXPECT_EQ(overridden.api_base_url, "http://127.0.0.1:3000");
    EXPECT_EQ(overridden.relay_ws_url, "ws://127.0.0.1:3000");
    EXPECT_FALSE(overridden.cluster_id);
  }
  {
    ScopedEnv set("TAVRIN_RELAY_WS_URL", "ws://relay.local");
    ScopedEnv empty("TAVRIN_AUTH_BASE_URL", "");
    auto overridden = build_cloud_config(inputs);
    EXPECT_EQ(overridden.relay_ws_url, "ws://relay.local");
    EXPECT_EQ(overridden.explicit_relay_url, "ws://relay.local");
    EXPECT_FALSE(overridden.cluster_ws_url);
    EXPECT_EQ(overridden.auth_base_url, "https://auth.tavrin.dev") << "an empty override is unset";
  }
}

TEST(CloudSetup, ApiKeyFromTheVariableOrTheCredentials) {
  testing::VerboseLog verbose;
  TempDir root;
  {
    ScopedEnv key("TAVRIN_API_KEY", "");
    log::ScopedCapture capture;
    EXPECT_FALSE(load_api_key("production", root.path()));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "No API key found."));
  }
  {
    ScopedEnv key("TAVRIN_API_KEY", "tvk_env");
    log::ScopedCapture capture;
    EXPECT_EQ(load_api_key("production", root.path()), "tvk_env");
    EXPECT_TRUE(capture.contains(log::Level::Info, "API key loaded from credential store"));
  }
}

TEST(EngineLock, SecondHolderIsRefusedWithTheFirstsPid) {
  TempDir root;
  auto first = EngineLock::acquire(root.path());
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(EngineLock::holder(root.path()), ::getpid());
  auto second = EngineLock::acquire(root.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, EngineLockError::Kind::Held);
  EXPECT_EQ(second.error().holder, ::getpid());
  EXPECT_EQ(second.error().display(), "Another Tavrin engine is already running on " + root.str() + " (pid " +
                                          std::to_string(::getpid()) + ")");
  { auto released = std::move(*first); }
  EXPECT_TRUE(EngineLock::acquire(root.path()));
}

TEST(StartupRepair, UnreadableLogIsAWarningAndTheItemStillStops) {
  testing::VerboseLog verbose;
  testing::DaemonContext daemon;
  const auto folder_as_log = daemon.root.path() / "log-folder";
  std::filesystem::create_directories(folder_as_log);
  auto running = daemon.store(core::WorkItemStatus::Running, folder_as_log.string());
  auto completed = daemon.store(core::WorkItemStatus::Completed);

  log::ScopedCapture capture;
  const auto stored = load_work_items(*daemon.ctx);
  EXPECT_EQ(stored.size(), 2u);
  stop_orphaned_work_items(*daemon.ctx, stored);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Failed to resolve interrupted session: "));
  EXPECT_EQ(daemon.ctx->work_items->load(running.id)->status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(daemon.ctx->get_work_item(running.id)->status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(daemon.ctx->work_items->load(completed.id)->status, core::WorkItemStatus::Completed);
}

TEST(StartupRepair, ALogEndingInATornLineKeepsTheRowsThatCloseIt) {
  // The agent died in the middle of writing a row: the repair's rows must
  // not be glued onto the piece it left.
  testing::VerboseLog verbose;
  testing::DaemonContext daemon;
  const std::string log = daemon.open_log("torn");
  const std::string torn = R"({"id":"r3","timestamp":"2025-01-02T03:04:08Z","type":"assis)";
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << torn;
  }
  auto running = daemon.store(core::WorkItemStatus::Running, log);

  stop_orphaned_work_items(*daemon.ctx, load_work_items(*daemon.ctx));

  std::ifstream in(log, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], torn);
  auto result = engine::sessions::parse_session_row(lines[3]);
  ASSERT_TRUE(result) << lines[3];
  EXPECT_EQ(result->type, core::RowType::ToolResult);
  const auto* content = std::get_if<core::ToolResultContent>(&result->content);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->tool_id, "t1");
  EXPECT_FALSE(content->success);
  auto resolved = engine::sessions::parse_session_row(lines[4]);
  ASSERT_TRUE(resolved) << lines[4];
  EXPECT_EQ(resolved->type, core::RowType::PromptResolved);
  // A second start finds nothing left open.
  EXPECT_EQ(engine::sessions::list_unresolved_prompts(log).value().size(), 0u);
  EXPECT_EQ(daemon.ctx->work_items->load(running.id)->status, core::WorkItemStatus::Stopped);
}

TEST(StartupRepair, SequencesAreRecoveredFromTheLogs) {
  testing::VerboseLog verbose;
  testing::DaemonContext daemon;
  auto item = daemon.store(core::WorkItemStatus::Stopped, daemon.open_log("s"));
  log::ScopedCapture capture;
  load_work_items(*daemon.ctx);
  recover_session_sequences(*daemon.ctx);
  EXPECT_TRUE(capture.contains(
      log::Level::Info, "recover_session_sequences: 1 sessions (1 recovered, 0 skipped, 0 failed) in "));
  EXPECT_EQ(daemon.ctx->sequence_manager->next_sequence(item.id.to_string()), 3u);
}

TEST(ShutdownSignal, DisplayTexts) {
  using Kind = ShutdownSignal::Kind;
  EXPECT_EQ((ShutdownSignal{Kind::Interrupt, {}}.display()), "SIGINT");
  EXPECT_EQ((ShutdownSignal{Kind::Terminate, {}}.display()), "SIGTERM");
  EXPECT_EQ((ShutdownSignal{Kind::HangUp, {}}.display()), "SIGHUP");
  EXPECT_EQ(ShutdownSignal::host_revoked("tenant reset").display(), "host_revoked(tenant reset)");
}

TEST(ShutdownSignal, WaitEndsOnTheChannelOrItsClosing) {
  core::Runtime runtime({1, 2, {}});
  auto signals = SignalWait::install(runtime);
  ASSERT_TRUE(signals) << signals.error();
  {
    auto [sender, receiver] = core::oneshot<ShutdownSignal>();
    ASSERT_TRUE(sender.send(ShutdownSignal::host_revoked("gone")));
    EXPECT_EQ((*signals)->wait(std::move(receiver)), ShutdownSignal::host_revoked("gone"));
  }
  {
    auto receiver = core::oneshot<ShutdownSignal>().second;  // the sender is gone at once
    EXPECT_EQ((*signals)->wait(std::move(receiver)).kind, ShutdownSignal::Kind::Interrupt);
  }
  signals->reset();
  runtime.shutdown();
}

}  // namespace
}  // namespace tavrin::cli::daemon

// The daemon's start-up routines: the API key mask, the runtime files the
// loopback server publishes, where the managed debug adapters go, and what
// the loopback server can do for the daemon's agents.

#include <mutex>

#include <gtest/gtest.h>

#include "cli/daemon/api_key_mask.hpp"
#include "cli/daemon/cloud_setup.hpp"
#include "cli/daemon/host_services.hpp"
#include "cli/tests/support/daemon_context.hpp"
#include "core/atomic_file.hpp"
#include "engine/host/telemetry_service.hpp"
#include "engine/lsp/lsp_service.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/projects/project.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/testing/mcp_server_fixture.hpp"
#include "engine/testing/recording_usage_events.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::cli::daemon {
namespace {

namespace fs = std::filesystem;

TEST(ApiKeyMask, ShortKeysAreHiddenLongOnesShowSevenCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "***"},
      {"abcdefg", "***"},
      {"abcdefgh", "abcdefg..."},
      {"tvk_live_0123456789abcdef", "tvk_liv..."},
  };
  for (const auto& [key, mask] : cases) {
    EXPECT_EQ(mask_api_key(key), mask) << key;
    if (key.size() >= 8) {
      EXPECT_EQ(mask_api_key(key).find(key.substr(7)), std::string::npos);
    }
  }
}

TEST(RuntimeFiles, PortAndCredentialAreWrittenAndBothFailuresNamed) {
  testing::DaemonContext daemon;
  auto server = engine::mcp_http_server::make_server_context(daemon.ctx, {daemon.runtime.get()});
  for (const std::uint16_t port : {std::uint16_t{8080}, std::uint16_t{0}}) {
    ASSERT_TRUE(engine::mcp_http_server::publish_runtime_files(*server, port));
    EXPECT_EQ(core::read_file(daemon.paths.mcp_port_file).value(), std::to_string(port));
    EXPECT_EQ(core::read_file(daemon.paths.mcp_auth_file).value(), server->operator_token());
    EXPECT_EQ(fs::status(daemon.paths.mcp_auth_file).permissions() & fs::perms::all, fs::perms(0600));
  }

  // Folders in the files' places: neither can be replaced.
  for (const auto& path : {daemon.paths.mcp_auth_file, daemon.paths.mcp_port_file}) {
    fs::remove(path);
    fs::create_directories(path / "occupied");
  }
  auto failed = engine::mcp_http_server::publish_runtime_files(*server, 8080);
  ASSERT_FALSE(failed);
  const auto& text = failed.error();
  const auto auth = text.find("write " + daemon.paths.mcp_auth_file.string() + ": ");
  const auto separator = text.find("; write " + daemon.paths.mcp_port_file.string() + ": ");
  EXPECT_EQ(auth, 0u) << text;
  EXPECT_NE(separator, std::string::npos) << text;
}

TEST(DeveloperServices, ManagedToolsLiveUnderTheDataRootsCache) {
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {"/home/u/.tavrin/cache/lsp", fs::path("/home/u/.tavrin/cache/debug")},
      {"/cache/lsp", fs::path("/cache/debug")},
      {"/lsp", std::nullopt},
      {"cache/lsp", std::nullopt},
  };
  for (const auto& [lsp, debug] : cases) EXPECT_EQ(debug_install_root(lsp), debug) << lsp;

  testing::DaemonContext daemon;
  HostServices services;
  services.paths = daemon.paths;
  build_developer_services(services);
  EXPECT_EQ(services.lsp->folder(), daemon.paths.root / "cache" / "lsp");
  EXPECT_EQ(services.lsp->java_tools()->root(), daemon.paths.root / "cache" / "lsp");
  ASSERT_TRUE(services.debug_adapters);
  EXPECT_EQ(services.debug_adapters->root(), daemon.paths.root / "cache" / "debug");
  EXPECT_EQ(services.debug_adapters->artifacts().size(), 4u);
  EXPECT_EQ(services.debug_adapters->download_timeout(), std::chrono::seconds(600));
  EXPECT_FALSE(fs::exists(daemon.paths.root / "cache" / "debug")) << "nothing is installed at start-up";
}

}  // namespace
}  // namespace tavrin::cli::daemon

namespace tavrin::cli::daemon {
namespace {

TEST(DefaultCloudConfig, ProductionDefaultsBeforeAnythingIsRead) {
  const auto config = daemon_default_cloud_config();
  const auto production = engine::cloud::cloud_environment_urls("production");
  EXPECT_EQ(config.relay_ws_url, engine::cloud::ws_url_from_api_base(production.api_base));
  EXPECT_TRUE(config.relay_ws_url.ends_with("/ws")) << config.relay_ws_url;
  EXPECT_EQ(config.machine_id, "unknown");
  EXPECT_EQ(config.client_version, "0.1.0");
  EXPECT_EQ(config.os, "linux");
  EXPECT_EQ(config.environment, "production");
  EXPECT_EQ(config.auth_base_url, production.auth_base);
  EXPECT_EQ(config.client_kind, "desktop");
  EXPECT_EQ(config.api_base_url, production.api_base);
  EXPECT_FALSE(config.api_key || config.device_id || config.cluster_id || config.cluster_ws_url ||
               config.cluster_http_base || config.explicit_relay_url);

  const std::pair<std::string, std::string> bases[] = {
      {"http://127.0.0.1:3000///", "ws://127.0.0.1:3000/ws"},
      {"https://api.example.com", "wss://api.example.com/ws"},
      {"api.example.com/", "api.example.com/ws"},
      {"", "/ws"},
  };
  for (const auto& [base, url] : bases) EXPECT_EQ(engine::cloud::ws_url_from_api_base(base), url) << base;
}

}  // namespace
}  // namespace tavrin::cli::daemon

namespace tavrin::cli::daemon {
namespace {

using engine::testing::RecordingUsageEvents;

// An agent of a daemon session creates and removes a worktree of a project
// over the daemon's own loopback server.
TEST(DaemonLoopback, AgentsCreateAndRemoveWorktrees) {
  testing::DaemonContext daemon;
  auto repo = tavrin::testing::TestRepo::with_commit();
  engine::projects::ProjectRecord project;
  project.id = core::Uuid::new_v4();
  project.name = "demo";
  project.repo_path = repo.work().string();
  project.created_at = core::now();
  ASSERT_TRUE(core::atomic_write(daemon.paths.projects / (project.id.to_string() + ".yaml"),
                                 core::write_yaml(project)));

  auto usage = std::make_shared<RecordingUsageEvents>();
  auto services = build_session_side(daemon.ctx, *daemon.runtime, usage);
  start_loopback_server(services);
  ASSERT_TRUE(services.mcp_port);
  auto session = daemon.store(core::WorkItemStatus::Running);
  daemon.ctx->persist_work_item(session);
  const std::string token = services.server->capabilities->issue(session.id, std::nullopt);

  auto call = [&](std::string_view route, nlohmann::json body) {
    body["project_id"] = project.id.to_string();
    body["caller"] = {{"session_id", session.id.to_string()}};
    engine::testing::Client client(*services.mcp_port);
    client.send(engine::testing::post_with_token(route, body.dump(), token));
    return client.read_response();
  };
  auto created = call("/worktrees/create", {{"branch", "feature"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::filesystem::path dir = created.json()["data"]["path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(dir / "README.md"));
  ASSERT_EQ(usage->events().size(), 1u);
  EXPECT_EQ(usage->events()[0].first, "worktree_created");
  EXPECT_EQ(usage->events()[0].second, (nlohmann::json{{"source", "agent"}}));

  auto removed = call("/worktrees/remove", {{"worktree_path", dir.string()}, {"delete_branch", true}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.body, R"({"data":{"actually_removed":true,"branch_delete_error":null}})");
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"branch", "--list", "feature"})), "");
  services.loopback->stop();
}

}  // namespace
}  // namespace tavrin::cli::daemon

#pragma once

// A context whose sessions launch the fake `claude` for real: a running
// loopback server, the fake `tavrin-mcp` and `claude` first on PATH, the
// engine's own launching road as the host's session operations, and the
// agent's input written to a file the test can read.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/session_row.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/session_ops_doubles.hpp"
#include "engine/testing/test_adapters.hpp"
#include "engine/work_items/work_item_repository.hpp"
#include "tests/support/fixture_programs.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::testing {

class LiveClaudeTest : public ContextTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(work_);
    std::filesystem::create_symlink(tavrin::testing::fixture_program("fake-tavrin-mcp"), bin_ / "tavrin-mcp");
    std::filesystem::create_symlink(tavrin::testing::fixture_program("fake-claude"), bin_ / "claude");
    build();
    server_ctx_ = mcp_http_server::make_server_context(ctx_, mcp_http_server::ServerHost{runtime_.get()});
    auto server = mcp_http_server::McpHttpServer::start(server_ctx_, {.publish_runtime_files = false});
    ASSERT_TRUE(server) << server.error();
    server_ = *server;
    sessions::launch::LifecycleServices services;
    services.mcp = {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready};
    services.loopback_port = [server = server_] { return server->port(); };
    services.mcp_ready_timeout = std::chrono::seconds(5);
    ops_ = std::make_shared<LifecycleOpsWithoutDiscovery>(ctx_, std::move(services),
                                                          sessions::SessionServiceHooks{}, nullptr, nullptr);
  }

  // Every agent still live is ended and its reader waited for.
  void TearDown() override {
    for (const auto& id : ctx_->process_manager->live_work_item_ids()) {
      if (auto entry = ctx_->process_manager->get(id)) {
        entry->state->process->close_stdin();
        sessions::terminate_process_gracefully(*entry->state->process, std::chrono::seconds(2));
      }
      if (auto reader = ops_->lifecycle()->reader(id)) reader->wait_finished();
    }
    if (server_) server_->stop();
  }

  /// The rows of the session's log that parse, in order.
  std::vector<core::SessionRow> rows_of(const core::Uuid& id) {
    std::vector<core::SessionRow> rows;
    auto stored = ctx_->work_items->load(id);
    if (!stored || !stored->session_path()) return rows;
    std::ifstream in(*stored->session_path());
    for (std::string line; std::getline(in, line);) {
      if (auto row = sessions::parse_session_row(line)) rows.push_back(std::move(*row));
    }
    return rows;
  }

  /// Everything the fake agent read on its input so far.
  std::string agent_input() {
    std::ifstream in(agent_log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TestHarnesses harnesses_{*registry_};
  tavrin::testing::TempDir scratch_{"tavrin-live-claude"};
  std::filesystem::path bin_ = scratch_ / "bin";
  std::filesystem::path work_ = scratch_ / "work";
  std::filesystem::path agent_log_ = scratch_ / "claude.log";
  tavrin::testing::ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  tavrin::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", (scratch_ / "run").string()};
  tavrin::testing::ScopedEnv config_dir_{"CLAUDE_CONFIG_DIR", (scratch_ / "claude-config").string()};
  tavrin::testing::ScopedEnv agent_log_env_{"FAKE_CLAUDE_LOG", agent_log_.string()};
  tavrin::testing::ScopedEnv mcp_log_env_{"FAKE_MCP_LOG", (scratch_ / "mcp.log").string()};
  std::shared_ptr<mcp_http_server::ServerContext> server_ctx_;
  std::shared_ptr<mcp_http_server::McpHttpServer> server_;
  std::shared_ptr<LifecycleOpsWithoutDiscovery> ops_;
};

}  // namespace tavrin::engine::testing

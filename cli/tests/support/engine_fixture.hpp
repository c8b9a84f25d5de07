#pragma once

// A fake engine published under a temporary data root, with a command context
// and a connected operator client; and session rows as the engine lists them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/command_context.hpp"
#include "cli/connect.hpp"
#include "tests/support/fake_engine.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::testing {

struct EngineFixture {
  TempDir root;
  FakeEngine engine;
  cli::CapturedStreams streams;
  cli::CommandContext context;

  explicit EngineFixture(std::optional<std::string> host_id = "host-local",
                         std::string credential = "op-secret")
      : engine(std::move(host_id)), context(cli::CommandContext::begin(root.str())) {
    engine.publish(root.path(), credential);
    context.streams = &streams;
  }

  cli::commands::RuntimeClient client() {
    auto connected = cli::connect_runtime(context);
    if (!connected) throw std::runtime_error(connected.error().display());
    return std::move(*connected);
  }

  /// Answers the list route with these rows (and their count as `total`).
  void list(const nlohmann::json& rows) {
    engine.on("/assistant/sessions/list", FakeEngine::data({{"sessions", rows}, {"total", rows.size()}}));
  }
};

/// A complete row as a current engine sends it.
inline nlohmann::json session_row(const std::string& id,
                                  const std::string& created_at = "2024-05-01T10:00:00Z",
                                  const std::string& status = "running",
                                  const std::string& name = "Session") {
  return {{"session_id", id},          {"name", name},
          {"status", status},          {"agent_id", "claude-code"},
          {"working_directory", "/w"}, {"kind", "interactive"},
          {"workflow_name", nullptr},  {"created_at", created_at},
          {"started_at", nullptr},     {"completed_at", nullptr},
          {"archived", false}};
}

}  // namespace tavrin::testing

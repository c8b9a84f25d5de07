#include "cli/commands/status_probes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/status_report.hpp"
#include "tests/support/fake_engine.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string record(const std::string& id, const std::string& status, bool archived = false) {
  return "schema_version: 2\nid: " + id + "\nname: s\nstatus: " + status +
         "\nproject_id: 44444444-4444-4444-8444-444444444444\ncreated_at: 2024-05-01T10:00:00Z\narchived: " +
         (archived ? "true" : "false") +
         "\nfile_changes:\n  files_changed: 0\n  additions: 0\n  deletions: 0\nkind:\n  type: interactive\n  "
         "agent_id: codex\n";
}

void script(const TempDir& root, const std::string& name, const std::string& body) {
  auto file = root.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

TEST(StatusProbes, SessionsByStatus) {
  TempDir root;
  root.write("work-items/a.yaml", record("aaaaaaaa-0000-4000-8000-00000000000a", "running"));
  root.write("work-items/b.yaml", record("bbbbbbbb-0000-4000-8000-00000000000b", "running"));
  root.write("work-items/c.yaml", record("cccccccc-0000-4000-8000-00000000000c", "completed"));
  root.write("work-items/d.yaml", record("dddddddd-0000-4000-8000-00000000000d", "failed", true));
  root.write("work-items/notes.txt", "hello");
  root.write("work-items/broken.yaml", "{{{");
  auto summary = summarize_sessions(root.path() / "work-items");
  EXPECT_EQ(summary.total, 3u);
  EXPECT_EQ(summary.by_status, (std::map<std::string, std::uint64_t>{{"completed", 1}, {"running", 2}}));
  EXPECT_EQ(summarize_sessions(root.path() / "missing").total, 0u);
}

TEST(StatusProbes, FactsOfTheGivenRoot) {
  TempDir root;
  TempDir home;
  ScopedEnv home_env("HOME", home.str());
  ScopedEnv key("TAVRIN_API_KEY", std::nullopt);
  ScopedEnv path("PATH", (root.path() / "bin").string());
  script(root, "codex", "echo 'codex-cli 0.39.0'");
  script(root, "gemini", "echo 'no version here'");
  script(root, "tavrin-analytics", "exit 0");
  home.write(".tavrin/credentials.toml", "api_key = \"home-key\"\n");

  auto paths = core::StoragePaths::create(root.path());
  auto probes = collect_status_probes(paths);
  EXPECT_FALSE(probes.engine_port);
  EXPECT_FALSE(probes.api_key_configured) << "only the given root's key counts";
  ASSERT_EQ(probes.agents.size(), 3u);
  EXPECT_EQ(probes.agents[0].name, "Claude Code");
  EXPECT_FALSE(probes.agents[0].detected);
  EXPECT_EQ(probes.agents[1].name, "Codex");
  EXPECT_TRUE(probes.agents[1].detected);
  EXPECT_EQ(probes.agents[1].version, "0.39.0");
  EXPECT_EQ(probes.agents[2].name, "Gemini");
  EXPECT_FALSE(probes.agents[2].detected);
  EXPECT_EQ(probes.analytics_path, (root.path() / "bin" / "tavrin-analytics").string());
  EXPECT_FALSE(probes.mcp_helper_path);

  root.write("credentials.toml", "api_key = \"root-key\"\n");
  testing::FakeEngine engine;
  engine.publish(root.path());
  probes = run_status_probes(paths);
  EXPECT_TRUE(probes.api_key_configured);
  EXPECT_EQ(probes.engine_port, engine.port());

  auto info = status_info(probes);
  EXPECT_EQ(info["daemon"], (nlohmann::json{{"port", engine.port()}, {"running", true}}));
  EXPECT_EQ(info["schedules"], nullptr);
  EXPECT_NE(render_status_text(probes).find("  Daemon:      running (port "), std::string::npos);
}

}  // namespace
}  // namespace tavrin::cli::commands

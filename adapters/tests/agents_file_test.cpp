#include "adapters/agents_file.hpp"

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The built-in harnesses.
const HarnessRegistry& builtins() {
  static const HarnessRegistry registry;
  return registry;
}

std::vector<std::string> ids(const AgentsFile& file) {
  std::vector<std::string> out;
  for (const auto& a : file.agents) out.push_back(a.id);
  return out;
}

constexpr std::string_view kMine = R"(schema_version: 3
agents:
  - id: mine
    name: Mine
    provider: acp
    model: ""
    enabled: true
    validated: false
    color: "#000000"
    tool_permissions:
      read: always_deny
    extra_key: dropped
  - id: mine
    name: Mine again
    provider: acp
    model: m
    enabled: false
    validated: true
    color: "#111111"
    tool_permissions:
)";

TEST(AgentsFile, MissingFileGivesDefaultsAndOnlyTheUpdateLoadWritesThem) {
  TempDir dir;
  const auto path = dir / "agents.yaml";
  auto loaded = load_agents_file(path, builtins());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->schema_version, 1u);
  EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"claude-code", "codex", "gemini"}));
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto& claude = loaded->agents[0];
  EXPECT_EQ(claude.name, "Claude Code");
  EXPECT_EQ(claude.provider, "anthropic");
  EXPECT_EQ(claude.color, "#ea580c");
  EXPECT_EQ(claude.model, "");
  EXPECT_TRUE(claude.enabled);
  EXPECT_EQ(claude.tool_permissions, ToolPermissionSet{});
  EXPECT_EQ(claude.tool_permissions.read, PermissionDefault::AlwaysAllow);
  EXPECT_EQ(claude.tool_permissions.bash, PermissionDefault::AlwaysAsk);

  auto created = read_or_create_agents_file(path, builtins());
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(ids(*created), ids(*loaded));
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ids(*load_agents_file(path, builtins())), ids(*loaded));
}

TEST(AgentsFile, FileEntriesKeepOrderDuplicatesAndUnknownIdsThenDefaultsFollow) {
  TempDir dir;
  const auto path = dir / "agents.yaml";
  write_file(path, kMine);
  auto loaded = load_agents_file(path, builtins());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->schema_version, 3u);
  EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"mine", "mine", "claude-code", "codex", "gemini"}));
  ToolPermissionSet denied;
  denied.read = PermissionDefault::AlwaysDeny;
  EXPECT_EQ(loaded->agents[0].tool_permissions, denied);
  EXPECT_EQ(loaded->agents[1].tool_permissions, ToolPermissionSet{});
  EXPECT_EQ(loaded->agents[0].model, "");
  EXPECT_FALSE(loaded->agents[0].cli_path);
  EXPECT_EQ(read_file(path), kMine);  // a plain load never writes

  // The update load persists the appended defaults once.
  ASSERT_TRUE(read_or_create_agents_file(path, builtins()));
  const std::string saved = read_file(path);
  EXPECT_EQ(saved.find("extra_key"), std::string::npos);
  EXPECT_NE(saved.find("web_search: always_ask"), std::string::npos);
  EXPECT_NE(saved.find("cli_path: null"), std::string::npos) << saved;
  ASSERT_TRUE(read_or_create_agents_file(path, builtins()));
  EXPECT_EQ(read_file(path), saved);
  EXPECT_EQ(ids(*load_agents_file(path, builtins())),
            (std::vector<std::string>{"mine", "mine", "claude-code", "codex", "gemini"}));
}

TEST(AgentsFile, StrictReadsFailWithThePrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"missing agents", "schema_version: 1\n"},
      {"missing schema", "agents: []\n"},
      {"missing color",
       "schema_version: 1\nagents:\n  - {id: a, name: A, provider: p, model: m, enabled: true, validated: "
       "false, "
       "tool_permissions: {}}\n"},
      {"enabled as text",
       "schema_version: 1\nagents:\n  - {id: a, name: A, provider: p, model: m, enabled: \"yes\", validated: "
       "false, "
       "color: c, tool_permissions: {}}\n"},
      {"unknown permission",
       "schema_version: 1\nagents:\n  - {id: a, name: A, provider: p, model: m, enabled: true, validated: "
       "false, "
       "color: c, tool_permissions: {web_fetch: sometimes}}\n"},
      {"duplicate key", "schema_version: 1\nschema_version: 1\nagents: []\n"},
  };
  TempDir dir;
  for (const auto& [name, text] : cases) {
    write_file(dir / "agents.yaml", text);
    auto loaded = load_agents_file(dir / "agents.yaml", builtins());
    ASSERT_FALSE(loaded) << name;
    EXPECT_TRUE(loaded.error().starts_with("Failed to parse agents file: "))
        << name << ": " << loaded.error();
  }
  write_file(dir / "agents.yaml",
             "schema_version: 1\nagents:\n  - {id: a, name: A, provider: p, model: m, "
             "enabled: true, validated: false, tool_permissions: {}}\n");
  EXPECT_NE(load_agents_file(dir / "agents.yaml", builtins()).error().find("missing field `color`"),
            std::string::npos);
  write_file(dir / "agents.yaml", "schema_version: 1\nagents: \"\xff\"\n");
  EXPECT_EQ(load_agents_file(dir / "agents.yaml", builtins()).error(),
            "Failed to read agents file: " + (dir / "agents.yaml").string() +
                ": stream did not contain valid UTF-8");
}

TEST(AgentsFile, EmptyAgentsValueGetsEveryDefault) {
  TempDir dir;
  write_file(dir / "agents.yaml", "schema_version: 1\nagents:\n");
  auto loaded = load_agents_file(dir / "agents.yaml", builtins());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"claude-code", "codex", "gemini"}));
}

TEST(AgentsFile, SaveWritesEveryKeyAndReadsBack) {
  TempDir dir;
  AgentsFile file = default_agents_file(builtins());
  file.agents[1].cli_path = "/opt/codex";
  file.agents[1].default_account_id = "work";
  ASSERT_TRUE(save_agents_file(dir / "agents.yaml", file));
  auto loaded = load_agents_file(dir / "agents.yaml", builtins());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->agents, file.agents);
  const std::string text = read_file(dir / "agents.yaml");
  EXPECT_NE(text.find("default_collaboration_mode: null"), std::string::npos) << text;

  std::filesystem::create_directories(dir / "blocked");
  auto failed = save_agents_file(dir / "blocked", file);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to write agents file: ")) << failed.error();
}

}  // namespace
}  // namespace tavrin::adapters

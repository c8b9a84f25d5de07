#include "adapters/harness_manifest.hpp"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::adapters {
namespace {

using nlohmann::json;

std::string mutated(const std::function<void(json&)>& change) {
  json table = json::parse(kHarnessDescriptorsJson);
  change(table);
  return table.dump(2);
}

json& entry(json& table, std::string_view id) {
  for (auto& e : table["harnesses"]) {
    if (e["id"] == id) return e;
  }
  throw std::runtime_error("no entry");
}

TEST(HarnessManifest, BuiltInTableLoadsThreeDescriptorsInOrder) {
  auto loaded = load_manifest_text(kHarnessDescriptorsJson);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 3u);
  const auto& claude = (*loaded)[0];
  const auto& codex = (*loaded)[1];
  const auto& gemini = (*loaded)[2];
  EXPECT_EQ(claude.id, "claude-code");
  EXPECT_EQ(codex.id, "codex");
  EXPECT_EQ(gemini.id, "gemini");
  EXPECT_TRUE(claude.is_default);
  EXPECT_FALSE(codex.is_default || gemini.is_default);

  EXPECT_EQ(claude.min_version.to_string(), "1.0.0");
  EXPECT_EQ(codex.min_version.to_string(), "0.88.0");
  EXPECT_EQ(gemini.min_version.to_string(), "0.1.0");
  ASSERT_TRUE(claude.factory && codex.factory);
  EXPECT_EQ(claude.factory->id, "claude-code");
  EXPECT_EQ(codex.factory->id, "codex");
  EXPECT_FALSE(gemini.factory);
  EXPECT_EQ(gemini.cli_args, (std::vector<std::string>{"--acp", "--skip-trust"}));
  EXPECT_EQ(gemini.cli_env,
            (std::vector<std::pair<std::string, std::string>>{{"GEMINI_CLI_TRUST_WORKSPACE", "true"}}));
  EXPECT_TRUE(claude.cli_args.empty() && claude.cli_env.empty());
  EXPECT_EQ(std::get<NpmVersionSource>(claude.latest_version_source).package, "@anthropic-ai/claude-code");
  EXPECT_EQ(std::get<GithubReleaseVersionSource>(codex.latest_version_source).repo, "openai/codex");
  EXPECT_EQ(std::get<NpmVersionSource>(gemini.latest_version_source).package, "@google/gemini-cli");
  EXPECT_TRUE(claude.icon->ends_with("/registry/v1/latest/claude-acp.svg"));
  EXPECT_TRUE(gemini.icon->ends_with("/registry/v1/latest/gemini.svg"));
  EXPECT_EQ(codex.caps.mcp_setup, McpSetup::CliOverrideFlags);
  EXPECT_EQ(codex.caps.mode_change_strategy, ChangeStrategy::KillRespawn);
  EXPECT_TRUE(codex.caps.supports_collaboration_mode);
  EXPECT_FALSE(claude.caps.supports_mode_discovery);
  EXPECT_TRUE(gemini.caps.supports_mode_discovery);
  EXPECT_EQ(gemini.caps.system_prompt, SystemPromptMode::InlineAppendOnly);
  for (const auto& d : *loaded) {
    EXPECT_EQ(d.detection, DetectionMethod::CliVersionProbe);
    EXPECT_FALSE(d.is_dynamic);
    EXPECT_FALSE(d.resolved_cli_binary || d.registry_version || d.default_model || d.model_setter_method);
  }
  EXPECT_TRUE(gemini.installation_instructions.starts_with(
      "Install Gemini CLI:\n\nnpm install -g @google/gemini-cli\n\nOr via Homebrew:\nbrew install "
      "gemini-cli\n\nOr "
      "visit: "));
  EXPECT_TRUE(kHarnessDescriptorsJson.ends_with("}\n"));
}

TEST(HarnessManifest, RuleViolationsGiveTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"schema", [](json& t) { t["schema_version"] = 5; },
       "harness-descriptors.json schema_version 5 not supported (expected 6)"},
      {"builtin id outside the constructors",
       [](json& t) {
         auto& g = entry(t, "gemini");
         g.erase("factory");
       },
       "harness manifest/factory mismatch (Builtin arm): gemini"},
      {"constructor id not declared Builtin", [](json& t) { entry(t, "codex")["factory"] = "Acp"; },
       "harness manifest/factory mismatch (Builtin arm): codex"},
      {"two defaults", [](json& t) { entry(t, "codex")["is_default"] = true; },
       "harness manifest must have exactly one is_default=true entry; found 2"},
      {"no default", [](json& t) { entry(t, "claude-code")["is_default"] = false; },
       "harness manifest must have exactly one is_default=true entry; found 0"},
      {"unknown factory", [](json& t) { entry(t, "gemini")["factory"] = "Weird"; },
       "unknown factory discriminant Weird for harness gemini"},
  };
  for (const auto& c : cases) {
    auto loaded = load_manifest_text(mutated(c.change));
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), c.message) << c.name;
  }
}

TEST(HarnessManifest, MinVersionMustBeSemver) {
  auto loaded = load_manifest_text(mutated([](json& t) { entry(t, "codex")["min_version"] = "1.0"; }));
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("harness codex min_version 1.0 is not valid semver: "))
      << loaded.error();
}

TEST(HarnessManifest, ReadErrorsArePrefixed) {
  const std::vector<std::string> texts = {
      mutated([](json& t) { entry(t, "codex")["caps"]["turn_delivery"] = "stdin"; }),
      std::string(kHarnessDescriptorsJson) + "x",
      R"({"schema_version": 6, "schema_version": 6, "harnesses": []})",
      mutated([](json& t) { entry(t, "codex").erase("cli_binary"); }),
  };
  for (const auto& text : texts) {
    auto loaded = load_manifest_text(text);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("harness-descriptors.json failed to parse: ")) << loaded.error();
  }
  auto lower = load_manifest_text(texts[0]);
  EXPECT_NE(lower.error().find("unknown variant `stdin`"), std::string::npos) << lower.error();
}

TEST(HarnessManifest, MissingOptionalKeysTakeTheirDefaults) {
  auto loaded = load_manifest_text(mutated([](json& t) {
    auto& g = entry(t, "gemini");
    for (const char* key :
         {"supports_mode_discovery", "supports_reasoning_effort", "supports_collaboration_mode",
          "mode_change_strategy", "model_change_strategy", "model_selection"}) {
      g["caps"].erase(key);
    }
    g.erase("detection");
    g["latest_version_source"] = nullptr;
    g["model_setter_method"] = nullptr;
    g["unknown_key"] = 1;
  }));
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& g = (*loaded)[2];
  EXPECT_TRUE(g.caps.supports_mode_discovery);
  EXPECT_FALSE(g.caps.supports_reasoning_effort);
  EXPECT_FALSE(g.caps.supports_collaboration_mode);
  EXPECT_EQ(g.caps.mode_change_strategy, ChangeStrategy::None);
  EXPECT_EQ(g.caps.model_selection, ModelSelectionStrategy::None);
  EXPECT_EQ(g.detection, DetectionMethod::CliVersionProbe);
  EXPECT_TRUE(is_none(g.latest_version_source));
  EXPECT_FALSE(g.model_setter_method);
}

TEST(HarnessManifest, DuplicateIdsAreNotRejected) {
  auto loaded = load_manifest_text(mutated([](json& t) {
    json copy = entry(t, "gemini");
    copy["display_name"] = "Second";
    t["harnesses"].push_back(copy);
  }));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->size(), 4u);
}

}  // namespace
}  // namespace tavrin::adapters

#include "adapters/traits.hpp"

#include <gtest/gtest.h>

#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters {
namespace {

using testing::TempDir;
using testing::write_file;

// The defaults never touch the process they are given.
ManagedProcess& no_process() {
  alignas(16) static unsigned char storage[16];
  return *reinterpret_cast<ManagedProcess*>(storage);
}

TEST(AgentAdapterDefaults, UnsupportedAnswersAndRegistryBackedValues) {
  const HarnessRegistry registry;
  auto claude = HarnessRegistry::instantiate_adapter(registry.get("claude-code"), "claude");
  auto codex = HarnessRegistry::instantiate_adapter(registry.get("codex"), "codex");
  auto gemini = HarnessRegistry::instantiate_adapter(registry.get("gemini"), "gemini");

  auto question = gemini->answer_question(no_process(), "q1", {});
  ASSERT_FALSE(question);
  EXPECT_EQ(question.error().kind, AdapterError::Kind::Unsupported);
  EXPECT_EQ(question.error().display(),
            "Unsupported operation: This adapter does not support question responses");
  auto permission = claude->answer_permission(no_process(), "p1", {});
  ASSERT_FALSE(permission);
  EXPECT_EQ(permission.error().text, "This adapter does not support approval responses");
  auto steer = gemini->write_steer_turn(no_process(), {"go"});
  ASSERT_FALSE(steer);
  EXPECT_EQ(steer.error().text, "Adapter has not implemented write_steer_turn");
  auto models = claude->list_models_cli();
  ASSERT_TRUE(models);
  EXPECT_FALSE(models->has_value());
  EXPECT_TRUE(codex->set_thinking_budget(1000));
  EXPECT_TRUE(codex->prepare_workspace({}));

  EXPECT_EQ(claude->min_version().to_string(), "1.0.0");
  EXPECT_EQ(codex->min_version().to_string(), "0.88.0");
  EXPECT_TRUE(
      codex->installation_instructions().starts_with("Install Codex CLI:\n\nnpm install -g @openai/codex"));
}

TEST(AgentAdapterAnswers, PermissionModesAndBypass) {
  const HarnessRegistry registry;
  auto claude = HarnessRegistry::instantiate_adapter(registry.get("claude-code"), "claude");
  auto codex = HarnessRegistry::instantiate_adapter(registry.get("codex"), "codex");
  auto gemini = HarnessRegistry::instantiate_adapter(registry.get("gemini"), "gemini");
  EXPECT_EQ(codex->permission_modes(), (std::vector<std::string>{"default", "auto-review", "full-access"}));
  EXPECT_EQ(claude->permission_modes(),
            (std::vector<std::string>{"plan", "default", "acceptEdits", "auto", "bypassPermissions"}));
  EXPECT_TRUE(codex->is_bypass_mode("full-access"));
  EXPECT_FALSE(codex->is_bypass_mode("Full-Access"));
  EXPECT_TRUE(claude->is_bypass_mode("bypassPermissions"));
  EXPECT_TRUE(claude->is_bypass_mode("dontAsk"));
  EXPECT_FALSE(claude->is_bypass_mode("plan"));
  EXPECT_FALSE(gemini->is_bypass_mode("yolo"));
}

TEST(AppendOverlay, OverlayComesFirstOrTheMessageStandsAlone) {
  TempDir dir;
  write_file(dir / "brief.md", "Be brief\n\n");
  write_file(dir / "blank.md", " \n\t\n");
  write_file(dir / "latin1.md", "caf\xe9");
  log::ScopedCapture capture;
  EXPECT_EQ(apply_append_overlay("hi", dir / "brief.md"), "Be brief\n\n---\n\nhi");
  EXPECT_EQ(apply_append_overlay("hi", std::nullopt), "hi");
  EXPECT_EQ(apply_append_overlay("hi", dir / "blank.md"), "hi");
  EXPECT_TRUE(capture.contains(log::Level::Warn, "is empty; sending bare user message"));
  EXPECT_EQ(apply_append_overlay("hi", dir / "missing.md"), "hi");
  EXPECT_EQ(apply_append_overlay("hi", dir / "latin1.md"), "hi");
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "failed to read append overlay at " + (dir / "missing.md").string()));
}

}  // namespace
}  // namespace tavrin::adapters

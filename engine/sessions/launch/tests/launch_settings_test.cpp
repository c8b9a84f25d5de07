#include "engine/sessions/launch/launch_settings.hpp"

#include <gtest/gtest.h>

#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using O = std::optional<std::string>;

// The built-in harnesses.
adapters::HarnessRegistry harnesses() {
  return adapters::HarnessRegistry();
}

TEST(LaunchSettings, DefaultPermissionModeMustBeOfferedExactly) {
  const std::vector<std::string> offered = {"plan", "default", "acceptEdits"};
  EXPECT_EQ(valid_default_permission_mode(O("acceptEdits"), offered), O("acceptEdits"));
  EXPECT_EQ(valid_default_permission_mode(O("AcceptEdits"), offered), std::nullopt);
  EXPECT_EQ(valid_default_permission_mode(std::nullopt, offered), std::nullopt);
  EXPECT_EQ(permission_mode_or_default(std::nullopt), "default");
  EXPECT_EQ(permission_mode_or_default(O("plan")), "plan");
}

TEST(LaunchSettings, ReasoningEffortPrecedenceAndWriteBack) {
  core::WorkItemFull item;
  EXPECT_EQ(resolve_reasoning_effort(item, std::nullopt, std::nullopt), "xhigh");
  EXPECT_EQ(item.reasoning_effort, O("xhigh"));
  item.reasoning_effort.reset();
  EXPECT_EQ(resolve_reasoning_effort(item, std::nullopt, O("low")), "low");
  EXPECT_EQ(resolve_reasoning_effort(item, std::nullopt, O("high")), "low");
  EXPECT_EQ(resolve_reasoning_effort(item, O("medium"), O("high")), "medium");
  EXPECT_EQ(item.reasoning_effort, O("medium"));
}

TEST(LaunchSettings, CollaborationModePrecedence) {
  core::WorkItemFull item;
  item.collaboration_mode = "plan";
  auto kept = resolve_collaboration_mode(harnesses(), item, std::nullopt, O("default"), "codex");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, O("plan"));
  item.collaboration_mode.reset();
  auto from_default = resolve_collaboration_mode(harnesses(), item, std::nullopt, O("default"), "codex");
  ASSERT_TRUE(from_default);
  EXPECT_EQ(item.collaboration_mode, O("default"));
}

TEST(LaunchSettings, CollaborationModeErrors) {
  struct Case {
    std::string agent;
    O mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"claude-code", O("plan"), "claude-code does not support collaboration mode"},
      {"codex", O("pair"), "Unknown collaboration mode: pair"},
      {"nobody", O("default"), "Unknown agent_id 'nobody'"},
  };
  for (const Case& c : cases) {
    core::WorkItemFull item;
    item.collaboration_mode = "default";
    auto result = resolve_collaboration_mode(harnesses(), item, c.mode, std::nullopt, c.agent);
    ASSERT_FALSE(result) << c.agent;
    EXPECT_EQ(result.error().display(), "Validation error for collaboration_mode: " + c.message);
    EXPECT_EQ(item.collaboration_mode, O("default")) << "unchanged on failure";
  }
  core::WorkItemFull item;
  item.collaboration_mode = "plan";
  auto none = resolve_collaboration_mode(harnesses(), item, std::nullopt, std::nullopt, "codex");
  ASSERT_TRUE(none);
  auto accepted = resolve_collaboration_mode(harnesses(), item, O("default"), std::nullopt, "codex");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(item.collaboration_mode, O("default"));
  item.collaboration_mode.reset();
  auto nothing = resolve_collaboration_mode(harnesses(), item, std::nullopt, std::nullopt, "codex");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
}

TEST(LaunchSettings, AssistantPromptPlans) {
  const std::filesystem::path dir = "/data/assistants/a1";
  const auto append = dir / ".tavrin" / "append.md";
  using Mode = AssistantPromptSettings::Mode;
  {
    core::log::ScopedCapture capture;
    EXPECT_EQ(assistant_prompt_plan(dir, "codex", {Mode::Replace, "be terse", false}, true),
              (AssistantPromptPlan{std::nullopt, append, true}));
    EXPECT_TRUE(capture.contains(core::log::Level::Warn, "Codex assistant configured for Replace mode"));
  }
  EXPECT_EQ(assistant_prompt_plan(dir, "claude-code", {Mode::Replace, "be terse", false}, false),
            (AssistantPromptPlan{"be terse", std::nullopt, false}));
  EXPECT_EQ(assistant_prompt_plan(dir, "claude-code", {Mode::Replace, "be terse", true}, true),
            (AssistantPromptPlan{"be terse", append, false}));
  EXPECT_EQ(assistant_prompt_plan(dir, "gemini", {Mode::Append, "", false}, false), AssistantPromptPlan{});
  EXPECT_EQ(assistant_prompt_plan(dir, "gemini", {Mode::NotConfigured, "", false}, true),
            AssistantPromptPlan{});
}

TEST(LaunchSettings, AssistantAttachmentsFolderBesideTheWorkspace) {
  tavrin::testing::TempDir dir{"tavrin-attach"};
  const auto extra = ensure_assistant_attachments_dir(dir.path());
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "attachments"));
  EXPECT_TRUE(ensure_assistant_attachments_dir(std::nullopt).empty());
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch

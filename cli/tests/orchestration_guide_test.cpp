#include "cli/commands/orchestration_guide.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::cli::commands {
namespace {

TEST(OrchestrationGuide, NamesTheProgramVersion) {
  auto guide = orchestration_guide();
  EXPECT_EQ(guide.text.find("{{version}}"), std::string::npos);
  EXPECT_TRUE(guide.text.starts_with(
      "# Tavrin orchestration guide\n\nThis guide is bundled with Tavrin CLI " TAVRIN_VERSION ".\n"));
  const auto& data = guide.value.get();
  EXPECT_EQ(data.size(), 3u);
  EXPECT_EQ(data["name"], "orchestration");
  EXPECT_EQ(data["version"], TAVRIN_VERSION);
  EXPECT_EQ(data["markdown"], guide.text);
  EXPECT_NE(guide.text.find("|---:|---|"), std::string::npos);
  EXPECT_NE(orchestration_guide_markdown("9.9.9").find("This guide is bundled with Tavrin CLI 9.9.9.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin::cli::commands

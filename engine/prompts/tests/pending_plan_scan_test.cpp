#include "engine/prompts/pending_plan_scan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::prompts {
namespace {

using tavrin::testing::TempDir;
using tavrin::testing::write_file;

std::string pending(std::string id, std::string kind, std::optional<int> sequence = std::nullopt) {
  std::string row = R"({"id":"r","timestamp":"t","type":"prompt_pending","content":{"prompt_id":")" + id +
                    R"(","prompt_kind":")" + kind + R"(","source":"tool_use","payload":{"plan":")" + id +
                    R"("}}})";
  if (sequence) row.insert(row.size() - 1, ",\"sequence\":" + std::to_string(*sequence));
  return row + "\n";
}
std::string resolved(std::string id) {
  return R"({"id":"r","timestamp":"t","type":"prompt_resolved","content":{"prompt_id":")" + id +
         R"(","prompt_kind":"plan","status":"approved"}})"
         "\n";
}
const std::string kAssistant = R"({"id":"r","timestamp":"t","type":"assistant","content":{"text":"x"}})"
                               "\n";

class PendingPlanTest : public ::testing::Test {
 protected:
  std::vector<PendingPlanPrompt> scan(const std::string& log) {
    write_file(path_, log);
    auto result = scan_pending_plan_prompts(path_);
    EXPECT_TRUE(result);
    return result ? *result : std::vector<PendingPlanPrompt>{};
  }
  TempDir dir_{"tavrin-plans"};
  std::filesystem::path path_ = dir_ / "s.jsonl";
};

TEST_F(PendingPlanTest, Cases) {
  EXPECT_TRUE(scan(kAssistant).empty());
  EXPECT_TRUE(scan(pending("a", "plan", 3) + resolved("a")).empty());

  auto before_permission = scan(pending("a", "plan", 3) + pending("p", "permission"));
  ASSERT_EQ(before_permission.size(), 1u);
  EXPECT_FALSE(before_permission[0].is_latest);
  EXPECT_EQ(before_permission[0].sequence, 3u);

  auto last = scan(pending("a", "plan") + kAssistant);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_TRUE(last[0].is_latest);
  EXPECT_EQ(last[0].sequence, 0u);

  auto two = scan(pending("a", "plan", 1) + pending("b", "plan", 2));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].prompt_id, "a");
  EXPECT_FALSE(two[0].is_latest);
  EXPECT_TRUE(two[1].is_latest);

  auto repeated = scan(pending("a", "plan", 1) + pending("b", "plan", 2) + pending("a", "plan", 5));
  ASSERT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated[0].prompt_id, "a");
  EXPECT_EQ(repeated[0].sequence, 5u) << "the data of the last announcement";
  EXPECT_TRUE(repeated[0].is_latest);
  EXPECT_EQ((*repeated[0].row)["sequence"], 5);

  auto reopened = scan(pending("a", "plan", 1) + resolved("a") + pending("a", "plan", 3));
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0].sequence, 3u);
}

TEST_F(PendingPlanTest, OnlyTheLast256RowsAreSeen) {
  std::string log = pending("old", "plan", 1);
  for (int i = 0; i < 299; ++i) log += kAssistant;
  EXPECT_TRUE(scan(log).empty());
}

TEST_F(PendingPlanTest, AMissingLogIsAnIoError) {
  auto result = scan_pending_plan_prompts(dir_ / "missing.jsonl");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin::engine::prompts

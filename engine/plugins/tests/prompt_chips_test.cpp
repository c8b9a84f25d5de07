// The chips of a user message on their way to the agent: their order, the
// references of linked tasks, de-duplication, the linked-task cap and the
// notices of chips that cannot be delivered on this host.

#include "engine/plugins/prompt_chips.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::plugins {
namespace {

using nlohmann::json;

core::ContextItem task_chip(std::string provider, std::string external_id,
                            std::optional<std::string> container,
                            std::optional<std::uint64_t> offset = std::nullopt) {
  core::ContextItem chip;
  chip.kind = "task";
  chip.provider = std::move(provider);
  chip.instance_id = "inst";
  chip.external_id = std::move(external_id);
  chip.offset = offset;
  if (container) chip.extra.emplace("container_id", json(*container));
  return chip;
}

core::ContextItem skill_chip(std::optional<std::string> id) {
  core::ContextItem chip;
  chip.kind = "skill";
  chip.skill_id = std::move(id);
  return chip;
}

std::string unavailable(std::string_view label) {
  return task_chip_notice(label, "provider_error", "linked tasks cannot be fetched on this host yet");
}

class PromptChipsTest : public engine::testing::ContextTest {};

TEST_F(PromptChipsTest, TheTextIsDeliveredWithANoticeForEveryChipThatCannotBe) {
  const std::string skills_unavailable =
      "The host plugins layer is unavailable, so no skill was delivered with this message.";
  core::ContextItem keyed = task_chip("jira", "10001", std::nullopt, 9);
  keyed.key = "PROJ-1\nsecond line";
  core::ContextItem board;
  board.kind = "task";
  board.task_id = "board-task";
  struct Case {
    std::string name;
    std::optional<std::vector<core::ContextItem>> chips;
    std::string text;
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {"no chips", std::nullopt, "hello", {}},
      {"an empty list", std::vector<core::ContextItem>{}, "hello", {}},
      {"board tasks and other kinds pass silently",
       std::vector<core::ContextItem>{board, task_chip("tavrin", "x", std::nullopt),
                                      core::ContextItem{"file"}},
       "hello",
       {}},
      {"tasks in offset order, the same GitHub task once, labelled by key",
       std::vector<core::ContextItem>{task_chip("github", "7", "Acme/App", 20), keyed,
                                      task_chip("github", "7", " acme/app ", 5)},
       "hello",
       {unavailable("7"), unavailable("PROJ-1 second line")}},
      {"a Jira task in two containers is two tasks",
       std::vector<core::ContextItem>{task_chip("jira", "1", "A"), task_chip("jira", "1", "a")},
       "hi",
       {unavailable("1"), unavailable("1")}},
      {"bad references",
       std::vector<core::ContextItem>{task_chip("github", "7", std::nullopt), task_chip("gitlab", "7", "a/b"),
                                      task_chip("jira", "  ", std::nullopt)},
       "hi",
       {std::string("A linked task chip has an invalid reference and was not delivered with this message."),
        "A linked task chip has an invalid reference and was not delivered with this message.",
        "A linked task chip has an invalid reference and was not delivered with this message."}},
      {"five tasks: the first three",
       std::vector<core::ContextItem>{
           task_chip("linear", "e", std::nullopt, 5), task_chip("linear", "d", std::nullopt, 4),
           task_chip("linear", "c", std::nullopt, 3), task_chip("linear", "b", std::nullopt, 2),
           task_chip("linear", "a", std::nullopt, 1)},
       "hi",
       {"Only the first 3 linked task chips were considered for this message.", unavailable("a"),
        unavailable("b"), unavailable("c")}},
      {"skills: one notice for the layer, one per chip without an id",
       std::vector<core::ContextItem>{skill_chip("s1"), skill_chip(std::nullopt), skill_chip("s1")},
       "review",
       {"A skill chip was sent without an id and could not be delivered.", skills_unavailable}},
      {"an already expanded text gets no skill notices",
       std::vector<core::ContextItem>{skill_chip(std::nullopt)},
       "<tavrin_skill name=\"x\">\n</tavrin_skill>\n\nreview",
       {}},
  };
  for (const auto& c : cases) {
    ExpandedPrompt expanded = expand_prompt_chips(*ctx_, c.text, c.chips);
    EXPECT_EQ(expanded.delivered_text, c.text) << c.name;
    EXPECT_EQ(expanded.prefix_utf16_len, 0u) << c.name;
    EXPECT_EQ(expanded.notices, c.notices) << c.name;
  }
}

TEST(PromptChips, ReferencesAndSingleLines) {
  auto github = parse_task_chip(task_chip(" github ", " 42 ", "  Org/Repo "));
  ASSERT_TRUE(github);
  EXPECT_EQ(*github, (LinkedTaskReference{"github", "inst", "Org/Repo", "42"}));
  EXPECT_EQ(normalize_container_id(*github), "org/repo");
  core::ContextItem numeric = task_chip("jira", "1", std::nullopt);
  numeric.extra.emplace("container_id", json(5));
  EXPECT_FALSE(parse_task_chip(numeric));
  core::ContextItem with_board_id = task_chip("jira", "1", std::nullopt);
  with_board_id.task_id = "t";
  EXPECT_FALSE(parse_task_chip(with_board_id));

  EXPECT_EQ(single_line_text("a\r\nb\rc\nd\te\x7f"), "a b c de");
  EXPECT_EQ(task_chip_notice("K-1", "not_found", "gone\nfor good"),
            "Linked task K-1 could not be loaded (not_found): gone for good");
}

TEST(PromptChips, ChipsWithoutOffsetComeLastInTheirOrder) {
  std::vector<core::ContextItem> chips(5);
  chips[0].name = "none-1";
  chips[1].name = "at-5";
  chips[1].offset = 5;
  chips[2].name = "none-2";
  chips[3].name = "at-1";
  chips[3].offset = 1;
  chips[4].name = "at-5-again";
  chips[4].offset = 5;
  std::vector<std::string> names;
  for (const auto* chip : order_chips_by_offset(chips)) names.push_back(*chip->name);
  EXPECT_EQ(names, (std::vector<std::string>{"at-1", "at-5", "at-5-again", "none-1", "none-2"}));
}

}  // namespace
}  // namespace tavrin::engine::plugins

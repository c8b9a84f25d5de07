#include "engine/workflows/tavrin_validation.hpp"

#include <gtest/gtest.h>

namespace tavrin::engine::workflows {
namespace {

TavrinStep agent(std::string id, std::vector<std::string> input = {}) {
  return TavrinStep{id, "Step " + id, AgentStep{"do it"}, std::move(input), {}};
}

TavrinStep with_kind(std::string id, StepType kind) {
  return TavrinStep{id, "Step " + id, std::move(kind), {}, {}};
}

TavrinStep with_goto(TavrinStep step, std::string target) {
  step.on_failure.action = FailureAction::Goto{std::move(target), std::nullopt};
  return step;
}

TavrinStep named(TavrinStep step, std::string name) {
  step.name = std::move(name);
  return step;
}

Tavrin tavrin_of(std::vector<TavrinStep> steps) {
  return Tavrin{"Release", std::move(steps)};
}

struct Case {
  std::string name;
  Tavrin tavrin;
  std::string expected;  // empty: valid
};

TEST(TavrinValidation, ReportsTheFirstBrokenRule) {
  const ReviewAction approve{"approve", "Approve", false};
  const std::vector<Case> cases = {
      {"blank name wins over steps", Tavrin{" \t\u3000", {}}, "Tavrin name cannot be empty"},
      {"no steps", tavrin_of({}), "Tavrin must have at least one step"},
      {"duplicate ids before blank names", tavrin_of({named(agent("a"), ""), agent("a")}),
       "Duplicate step IDs found"},
      {"ids differing by a trailing space are distinct", tavrin_of({agent("a"), agent("a ")}), ""},
      {"blank id after the duplicate check", tavrin_of({agent("a"), agent("  ")}), "Step ID cannot be empty"},
      {"blank step name", tavrin_of({named(agent("a"), "\n")}), "Step 'a' name cannot be empty"},
      {"unknown dependency wins over self dependency", tavrin_of({agent("a", {"a", "zz"})}),
       "Step 'a' depends on unknown step 'zz'"},
      {"self dependency", tavrin_of({agent("a", {"a"})}), "Step 'a' cannot depend on itself"},
      {"goto to an unknown step", tavrin_of({with_goto(agent("a"), "nowhere")}),
       "Step 'a' goto references unknown step 'nowhere'"},
      {"goto to itself passes", tavrin_of({with_goto(agent("a"), "a")}), ""},
      {"goto back to an earlier step passes", tavrin_of({agent("a"), with_goto(agent("b", {"a"}), "a")}), ""},
      {"first broken step is reported", tavrin_of({named(agent("a"), ""), agent("b", {"missing"})}),
       "Step 'a' name cannot be empty"},
      {"agent without prompt", tavrin_of({with_kind("a", AgentStep{"  "})}),
       "Agent step 'a' has empty prompt"},
      {"bash without commands", tavrin_of({with_kind("a", BashStep{})}), "Bash step 'a' has no commands"},
      {"conditional without condition", tavrin_of({with_kind("c", ConditionalStep{"", {"x"}, {}})}),
       "Conditional step 'c' has empty condition"},
      {"conditional without true branch",
       tavrin_of({agent("x"), with_kind("c", ConditionalStep{"ok", {}, {"x"}})}),
       "Conditional step 'c' has no 'true' branch steps"},
      {"conditional with unknown else step",
       tavrin_of({agent("x"), with_kind("c", ConditionalStep{"ok", {"x"}, {"y"}})}),
       "Conditional step 'c' references unknown step 'y'"},
      {"parallel with one branch", tavrin_of({agent("x"), with_kind("p", ParallelStep{{"x"}})}),
       "Parallel step 'p' needs at least 2 branches"},
      {"parallel with an unknown branch", tavrin_of({agent("x"), with_kind("p", ParallelStep{{"x", "q"}})}),
       "Parallel step 'p' references unknown step 'q'"},
      {"loop without body wins over zero iterations", tavrin_of({with_kind("l", LoopStep{{}, 0})}),
       "Loop step 'l' has no body steps"},
      {"loop with zero iterations", tavrin_of({agent("x"), with_kind("l", LoopStep{{"x"}, 0})}),
       "Loop step 'l' max iterations must be >= 1"},
      {"loop with an unknown body step", tavrin_of({with_kind("l", LoopStep{{"q"}, 3})}),
       "Loop step 'l' references unknown step 'q'"},
      {"loop whose body is itself passes", tavrin_of({with_kind("l", LoopStep{{"l"}, 3})}), ""},
      {"review without prompt", tavrin_of({with_kind("r", HumanReviewStep{"", {approve}})}),
       "Human review step 'r' has empty prompt"},
      {"review without actions", tavrin_of({with_kind("r", HumanReviewStep{"Check", {}})}),
       "Human review step 'r' has no actions defined"},
      {"conditional sharing a branch id with itself",
       tavrin_of({agent("x"), with_kind("c", ConditionalStep{"ok", {"x"}, {"x"}})}),
       "Step 'x' is a child of both 'c' and 'c'"},
      {"branch of two parallel steps",
       tavrin_of({agent("x"), agent("y"), agent("z"), with_kind("p1", ParallelStep{{"x", "y"}}),
                  with_kind("p2", ParallelStep{{"z", "x"}})}),
       "Step 'x' is a child of both 'p1' and 'p2'"},
      {"two steps depending on each other", tavrin_of({agent("a", {"b"}), agent("b", {"a"})}),
       "Circular dependency detected among steps"},
      {"longer cycle behind a valid start",
       tavrin_of({agent("s"), agent("a", {"s", "c"}), agent("b", {"a"}), agent("c", {"b"})}),
       "Circular dependency detected among steps"},
      {"diamond is not a cycle",
       tavrin_of({agent("a"), agent("b", {"a"}), agent("c", {"a"}), agent("d", {"b", "c"})}), ""},
  };
  for (const auto& c : cases) {
    auto result = validate_tavrin(c.tavrin);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().display();
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), core::CoreError::Kind::ValidationError) << c.name;
    EXPECT_EQ(result.error().payload(), c.expected) << c.name;
    EXPECT_EQ(result.error().display(), "Validation error: " + c.expected) << c.name;
  }
}

TEST(TavrinValidation, LongDependencyChainsAreChecked) {
  std::vector<TavrinStep> steps;
  steps.push_back(agent("s0"));
  for (int i = 1; i < 50000; ++i)
    steps.push_back(agent("s" + std::to_string(i), {"s" + std::to_string(i - 1)}));
  EXPECT_TRUE(validate_tavrin(tavrin_of(steps)));
  steps.front().input = {"s49999"};
  EXPECT_EQ(validate_tavrin(tavrin_of(std::move(steps))).error().payload(),
            "Circular dependency detected among steps");
}

}  // namespace
}  // namespace tavrin::engine::workflows

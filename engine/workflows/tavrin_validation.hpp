#pragma once

// Whether a tavrin (a workflow definition) is well formed: a named, non-empty
// list of steps with unique ids, whose references name existing steps, whose
// compound steps each own their children alone, and whose dependencies have
// no cycle. Runs check it before they start, edits before they are stored.
//
// Only the members the check reads are declared here; the workflow
// definition's full record adds the rest around them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/core_error.hpp"
#include "core/result.hpp"

namespace tavrin::engine::workflows {

/// What happens when a step fails: stop, continue, retry a number of times,
/// or go to a named step (at most `limit` times when given).
struct FailureAction {
  struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  struct Continue {
    friend bool operator==(const Continue&, const Continue&) = default;
  };
  struct Retry {
    std::uint32_t count = 0;
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  struct Goto {
    std::string step_id;
    std::optional<std::uint32_t> limit;
    friend bool operator==(const Goto&, const Goto&) = default;
  };
  std::variant<Stop, Continue, Retry, Goto> action;
  friend bool operator==(const FailureAction&, const FailureAction&) = default;
};

/// A choice offered by a human review.
struct ReviewAction {
  std::string id;
  std::string label;
  bool requires_comment = false;

  static constexpr std::string_view record_name = "ReviewAction";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("label", self.label);
    f.defaulted("requires_comment", self.requires_comment);
  }
  friend bool operator==(const ReviewAction&, const ReviewAction&) = default;
};

struct AgentStep {
  std::string prompt;
  friend bool operator==(const AgentStep&, const AgentStep&) = default;
};

struct BashStep {
  std::vector<std::string> commands;
  friend bool operator==(const BashStep&, const BashStep&) = default;
};

struct ConditionalStep {
  std::string condition;
  std::vector<std::string> then_steps;
  std::vector<std::string> else_steps;
  friend bool operator==(const ConditionalStep&, const ConditionalStep&) = default;
};

struct ParallelStep {
  std::vector<std::string> branch_steps;
  friend bool operator==(const ParallelStep&, const ParallelStep&) = default;
};

struct LoopStep {
  std::vector<std::string> body_steps;
  std::uint32_t max_iterations = 10;
  friend bool operator==(const LoopStep&, const LoopStep&) = default;
};

struct HumanReviewStep {
  std::string prompt;
  std::vector<ReviewAction> actions;
  friend bool operator==(const HumanReviewStep&, const HumanReviewStep&) = default;
};

/// The kind of a step, with the members of that kind.
using StepType = std::variant<AgentStep, BashStep, ConditionalStep, ParallelStep, LoopStep, HumanReviewStep>;

struct TavrinStep {
  /// Other steps refer to this step by its id.
  std::string id;
  std::string name;
  StepType step_type;
  /// Ids of the steps this step depends on.
  std::vector<std::string> input;
  FailureAction on_failure;
  friend bool operator==(const TavrinStep&, const TavrinStep&) = default;
};

/// A workflow definition.
struct Tavrin {
  std::string name;
  std::vector<TavrinStep> steps;
  friend bool operator==(const Tavrin&, const Tavrin&) = default;
};

/// Succeeds for a well-formed tavrin; otherwise fails with the `ValidationError`
/// of the first broken rule ("Tavrin name cannot be empty", "Step 'x' depends
/// on unknown step 'y'", "Circular dependency detected among steps", ...).
/// Reads nothing but its argument.
Result<void, core::CoreError> validate_tavrin(const Tavrin& tavrin);

}  // namespace tavrin::engine::workflows

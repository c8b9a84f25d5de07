#include "engine/workflows/tavrin_validation.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "core/text.hpp"

namespace tavrin::engine::workflows {

namespace {

using IdSet = std::unordered_set<std::string_view>;

bool is_blank(std::string_view text) {
  return core::trim(text).empty();
}

unexpected<core::CoreError> invalid(std::string message) {
  return unexpected(core::CoreError::validation(std::move(message)));
}

// The first id of `ids` that is not a step, if any.
const std::string* first_unknown(const std::vector<std::string>& ids, const IdSet& known) {
  for (const auto& id : ids) {
    if (!known.contains(id)) return &id;
  }
  return nullptr;
}

Result<void, core::CoreError> check_kind(const TavrinStep& step, const IdSet& known) {
  const std::string& id = step.id;
  return std::visit(
      [&](const auto& kind) -> Result<void, core::CoreError> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, AgentStep>) {
          if (is_blank(kind.prompt)) return invalid(fmt::format("Agent step '{}' has empty prompt", id));
        } else if constexpr (std::is_same_v<Kind, BashStep>) {
          if (kind.commands.empty()) return invalid(fmt::format("Bash step '{}' has no commands", id));
        } else if constexpr (std::is_same_v<Kind, ConditionalStep>) {
          if (is_blank(kind.condition))
            return invalid(fmt::format("Conditional step '{}' has empty condition", id));
          if (kind.then_steps.empty()) {
            return invalid(fmt::format("Conditional step '{}' has no 'true' branch steps", id));
          }
          for (const auto* branch : {&kind.then_steps, &kind.else_steps}) {
            if (const std::string* unknown = first_unknown(*branch, known)) {
              return invalid(fmt::format("Conditional step '{}' references unknown step '{}'", id, *unknown));
            }
          }
        } else if constexpr (std::is_same_v<Kind, ParallelStep>) {
          if (kind.branch_steps.size() < 2)
            return invalid(fmt::format("Parallel step '{}' needs at least 2 branches", id));
          if (const std::string* unknown = first_unknown(kind.branch_steps, known)) {
            return invalid(fmt::format("Parallel step '{}' references unknown step '{}'", id, *unknown));
          }
        } else if constexpr (std::is_same_v<Kind, LoopStep>) {
          if (kind.body_steps.empty()) return invalid(fmt::format("Loop step '{}' has no body steps", id));
          if (kind.max_iterations == 0)
            return invalid(fmt::format("Loop step '{}' max iterations must be >= 1", id));
          if (const std::string* unknown = first_unknown(kind.body_steps, known)) {
            return invalid(fmt::format("Loop step '{}' references unknown step '{}'", id, *unknown));
          }
        } else if constexpr (std::is_same_v<Kind, HumanReviewStep>) {
          if (is_blank(kind.prompt))
            return invalid(fmt::format("Human review step '{}' has empty prompt", id));
          if (kind.actions.empty())
            return invalid(fmt::format("Human review step '{}' has no actions defined", id));
        }
        return {};
      },
      step.step_type);
}

Result<void, core::CoreError> check_step(const TavrinStep& step, const IdSet& known) {
  if (is_blank(step.id)) return invalid("Step ID cannot be empty");
  if (is_blank(step.name)) return invalid(fmt::format("Step '{}' name cannot be empty", step.id));
  if (const std::string* unknown = first_unknown(step.input, known)) {
    return invalid(fmt::format("Step '{}' depends on unknown step '{}'", step.id, *unknown));
  }
  for (const auto& dependency : step.input) {
    if (dependency == step.id) return invalid(fmt::format("Step '{}' cannot depend on itself", step.id));
  }
  if (const auto* go_to = std::get_if<FailureAction::Goto>(&step.on_failure.action)) {
    if (!known.contains(go_to->step_id)) {
      return invalid(fmt::format("Step '{}' goto references unknown step '{}'", step.id, go_to->step_id));
    }
  }
  return check_kind(step, known);
}

// The children of a compound step in order; none for other kinds.
std::vector<const std::string*> children_of(const TavrinStep& step) {
  std::vector<const std::string*> children;
  auto add = [&](const std::vector<std::string>& ids) {
    for (const auto& id : ids) children.push_back(&id);
  };
  if (const auto* conditional = std::get_if<ConditionalStep>(&step.step_type)) {
    add(conditional->then_steps);
    add(conditional->else_steps);
  } else if (const auto* parallel = std::get_if<ParallelStep>(&step.step_type)) {
    add(parallel->branch_steps);
  } else if (const auto* loop = std::get_if<LoopStep>(&step.step_type)) {
    add(loop->body_steps);
  }
  return children;
}

Result<void, core::CoreError> check_single_parent(const std::vector<TavrinStep>& steps) {
  std::unordered_map<std::string_view, std::string_view> parent_of;
  for (const auto& step : steps) {
    for (const std::string* child : children_of(step)) {
      auto [it, inserted] = parent_of.emplace(*child, step.id);
      if (!inserted) {
        return invalid(
            fmt::format("Step '{}' is a child of both '{}' and '{}'", *child, it->second, step.id));
      }
    }
  }
  return {};
}

// Depth-first search over `input` edges, with an explicit stack so that a
// long chain of steps cannot exhaust the thread's stack.
bool has_dependency_cycle(const std::vector<TavrinStep>& steps) {
  std::unordered_map<std::string_view, std::size_t> index_of;
  for (std::size_t i = 0; i < steps.size(); ++i) index_of.emplace(steps[i].id, i);

  enum class Mark : std::uint8_t { Unvisited, OnPath, Done };
  std::vector<Mark> marks(steps.size(), Mark::Unvisited);
  std::vector<std::pair<std::size_t, std::size_t>> path;  // node, next input to follow
  for (std::size_t root = 0; root < steps.size(); ++root) {
    if (marks[root] != Mark::Unvisited) continue;
    marks[root] = Mark::OnPath;
    path.emplace_back(root, 0);
    while (!path.empty()) {
      auto& [node, next] = path.back();
      const auto& input = steps[node].input;
      if (next == input.size()) {
        marks[node] = Mark::Done;
        path.pop_back();
        continue;
      }
      const std::size_t target = index_of.at(input[next++]);
      if (marks[target] == Mark::OnPath) return true;
      if (marks[target] == Mark::Unvisited) {
        marks[target] = Mark::OnPath;
        path.emplace_back(target, 0);
      }
    }
  }
  return false;
}

}  // namespace

Result<void, core::CoreError> validate_tavrin(const Tavrin& tavrin) {
  if (is_blank(tavrin.name)) return invalid("Tavrin name cannot be empty");
  if (tavrin.steps.empty()) return invalid("Tavrin must have at least one step");

  IdSet known;
  for (const auto& step : tavrin.steps) known.insert(step.id);
  if (known.size() < tavrin.steps.size()) return invalid("Duplicate step IDs found");

  for (const auto& step : tavrin.steps) TAVRIN_TRY(check_step(step, known));
  TAVRIN_TRY(check_single_parent(tavrin.steps));
  if (has_dependency_cycle(tavrin.steps)) return invalid("Circular dependency detected among steps");
  return {};
}

}  // namespace tavrin::engine::workflows

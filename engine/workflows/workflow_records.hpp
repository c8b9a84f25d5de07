#pragma once

// Records of workflow definitions read from YAML by the workflow stores: an
// input variable of a definition. (The run input and the review action are
// declared with the run file and the definition checks.)

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"

namespace tavrin::engine::workflows {

enum class InputVariableType { Text, Select, Checkbox };

constexpr std::array<std::pair<InputVariableType, std::string_view>, 3> enum_names(InputVariableType) {
  return {{{InputVariableType::Text, "text"},
           {InputVariableType::Select, "select"},
           {InputVariableType::Checkbox, "checkbox"}}};
}

/// An input the user fills in when starting a workflow.
struct InputVariable {
  std::string name;
  std::string label;
  InputVariableType type = InputVariableType::Text;
  std::vector<std::string> options;
  bool required = true;
  std::optional<std::string> default_value;

  static constexpr std::string_view record_name = "InputVariable";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("label", self.label);
    f.field("type", self.type);
    f.defaulted("options", self.options);
    f.defaulted("required", self.required);
    f.field("default", self.default_value);
  }
  friend bool operator==(const InputVariable&, const InputVariable&) = default;
};

}  // namespace tavrin::engine::workflows

#pragma once

// The kinds of value a user supplies for a named variable: the template
// variables of a methodology artifact and the input variables of a workflow.
// Both are written as their lower-case names; a name that is not one of them
// fails with "unknown variant `x`, expected ..." listing the accepted names,
// and a name that carries data is an invalid type.

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/node.hpp"
#include "core/result.hpp"

namespace tavrin::core::methodology {

/// Kind of a template variable of a methodology artifact.
enum class VariableType : std::uint8_t { Text, Select, Date, User, ArtifactRef };

constexpr std::array<std::pair<VariableType, std::string_view>, 5> enum_names(VariableType) {
  return {{{VariableType::Text, "text"},
           {VariableType::Select, "select"},
           {VariableType::Date, "date"},
           {VariableType::User, "user"},
           {VariableType::ArtifactRef, "artifact_ref"}}};
}

/// Kind of an input variable of a workflow.
enum class InputVariableType : std::uint8_t { Text, Select, Checkbox };

constexpr std::array<std::pair<InputVariableType, std::string_view>, 3> enum_names(InputVariableType) {
  return {{{InputVariableType::Text, "text"},
           {InputVariableType::Select, "select"},
           {InputVariableType::Checkbox, "checkbox"}}};
}

/// Reads the name, exactly and case-sensitively.
Result<VariableType, ReadError> read_value(const Node& node, std::type_identity<VariableType>);
Result<InputVariableType, ReadError> read_value(const Node& node, std::type_identity<InputVariableType>);

}  // namespace tavrin::core::methodology

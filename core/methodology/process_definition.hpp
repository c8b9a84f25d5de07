#pragma once

// The process of a methodology package: the phases in which artifacts are
// written, the dependencies between artifacts, and the gates between phases.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/methodology/record_form.hpp"
#include "core/record.hpp"

namespace tavrin::core::methodology {

struct PhaseDefinition {
  std::string id;
  std::string name;
  std::string description;
  /// Position of the phase, from 1.
  std::uint32_t order = 0;
  /// Ids of the artifacts written in this phase.
  std::vector<std::string> artifacts;
  std::optional<std::string> entry_gate;
  std::optional<std::string> exit_gate;

  static constexpr std::string_view record_name = "PhaseDefinition";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("description", self.description);
    f.field("order", self.order);
    f.field("artifacts", self.artifacts);
    f.nullable("entry_gate", self.entry_gate);
    f.nullable("exit_gate", self.exit_gate);
  }
  friend bool operator==(const PhaseDefinition&, const PhaseDefinition&) = default;
};

/// What a change of a depended-on artifact does to the dependent one.
enum class PropagationType : std::uint8_t { Flag, Block, None };

constexpr std::array<std::pair<PropagationType, std::string_view>, 3> enum_names(PropagationType) {
  return {
      {{PropagationType::Flag, "flag"}, {PropagationType::Block, "block"}, {PropagationType::None, "none"}}};
}

struct ArtifactDependency {
  /// Id of the dependent artifact.
  std::string artifact;
  std::vector<std::string> depends_on;
  PropagationType propagation = PropagationType::Flag;

  static constexpr std::string_view record_name = "ArtifactDependency";
  static void fields(auto& f, auto& self) {
    f.field("artifact", self.artifact);
    f.field("depends_on", self.depends_on);
    f.field("propagation", self.propagation);
  }
  friend bool operator==(const ArtifactDependency&, const ArtifactDependency&) = default;
};

/// How a gate is passed.
enum class GateType : std::uint8_t { ValidationPass, HumanReview, Auto };

constexpr std::array<std::pair<GateType, std::string_view>, 3> enum_names(GateType) {
  return {{{GateType::ValidationPass, "validation_pass"},
           {GateType::HumanReview, "human_review"},
           {GateType::Auto, "auto"}}};
}

struct GateDefinition {
  std::string id;
  std::string name;
  GateType type = GateType::ValidationPass;
  std::vector<std::string> required_artifacts;
  std::optional<std::string> auto_pass_condition;

  static constexpr std::string_view record_name = "GateDefinition";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("type", self.type);
    f.field("required_artifacts", self.required_artifacts);
    f.nullable("auto_pass_condition", self.auto_pass_condition);
  }
  friend bool operator==(const GateDefinition&, const GateDefinition&) = default;
};

struct ProcessDefinition {
  std::vector<PhaseDefinition> phases;
  std::vector<ArtifactDependency> artifact_dependencies;
  std::vector<GateDefinition> gates;

  static constexpr std::string_view record_name = "ProcessDefinition";
  static void fields(auto& f, auto& self) {
    f.field("phases", self.phases);
    f.defaulted("artifact_dependencies", self.artifact_dependencies);
    f.defaulted("gates", self.gates);
  }
  friend bool operator==(const ProcessDefinition&, const ProcessDefinition&) = default;
};

}  // namespace tavrin::core::methodology

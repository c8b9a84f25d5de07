#pragma once

// One artifact kind of a methodology package (a specification, a design, a
// task list, ...): its template, file name, sections, the variables asked for
// when it is created, and the validation rules run on its text.
//
// Optional texts are written as null when absent; lists with a default read
// as empty when absent and are always written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/methodology/record_form.hpp"
#include "core/methodology/validation_rule.hpp"
#include "core/methodology/variable_type.hpp"
#include "core/record.hpp"

namespace tavrin::core::methodology {

/// The kind of content an artifact holds.
enum class ArtifactCategory : std::uint8_t {
  Problem,
  Requirements,
  Design,
  Decision,
  Constraint,
  Task,
  Validation,
  Context,
  Record,
  Custom,
};

constexpr std::array<std::pair<ArtifactCategory, std::string_view>, 10> enum_names(ArtifactCategory) {
  return {{{ArtifactCategory::Problem, "problem"},
           {ArtifactCategory::Requirements, "requirements"},
           {ArtifactCategory::Design, "design"},
           {ArtifactCategory::Decision, "decision"},
           {ArtifactCategory::Constraint, "constraint"},
           {ArtifactCategory::Task, "task"},
           {ArtifactCategory::Validation, "validation"},
           {ArtifactCategory::Context, "context"},
           {ArtifactCategory::Record, "record"},
           {ArtifactCategory::Custom, "custom"}}};
}

/// One section of an artifact; the template's heading holds its id in square brackets.
struct SectionDefinition {
  std::string id;
  std::string name;
  bool required = false;
  std::string description;
  std::uint32_t order = 0;
  std::optional<std::string> placeholder;
  bool ai_fillable = false;

  static constexpr std::string_view record_name = "SectionDefinition";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("required", self.required);
    f.field("description", self.description);
    f.field("order", self.order);
    f.nullable("placeholder", self.placeholder);
    f.defaulted("ai_fillable", self.ai_fillable);
  }
  friend bool operator==(const SectionDefinition&, const SectionDefinition&) = default;
};

/// A value asked for when an artifact is created from its template.
struct VariableDefinition {
  std::string name;
  std::string label;
  VariableType type = VariableType::Text;
  bool required = false;
  std::optional<std::string> default_value;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> description;

  static constexpr std::string_view record_name = "VariableDefinition";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("label", self.label);
    f.field("type", self.type);
    f.field("required", self.required);
    f.nullable("default", self.default_value);
    f.nullable("options", self.options);
    f.nullable("description", self.description);
  }
  friend bool operator==(const VariableDefinition&, const VariableDefinition&) = default;
};

/// How an artifact feeds workflows generated from a feature's specs.
struct WorkflowOutputMapping {
  std::optional<std::string> as_input_variable;
  bool as_step_prompt_context = false;
  bool extract_tasks = false;

  static constexpr std::string_view record_name = "WorkflowOutputMapping";
  static void fields(auto& f, auto& self) {
    f.nullable("as_input_variable", self.as_input_variable);
    f.defaulted("as_step_prompt_context", self.as_step_prompt_context);
    f.defaulted("extract_tasks", self.extract_tasks);
  }
  friend bool operator==(const WorkflowOutputMapping&, const WorkflowOutputMapping&) = default;
};

/// One artifact kind of a package.
struct ArtifactDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::string> icon;
  ArtifactCategory category = ArtifactCategory::Custom;
  /// Package-relative path of the Markdown template.
  std::string template_path;
  /// File name of the artifact inside a feature folder, e.g. "spec.md".
  std::string filename_pattern;
  std::vector<SectionDefinition> sections;
  std::vector<VariableDefinition> variables;
  std::vector<ValidationRule> validation_rules;
  /// Package-relative path of the artifact's AI instruction file.
  std::optional<std::string> ai_prompt;
  std::optional<WorkflowOutputMapping> workflow_output;

  static constexpr std::string_view record_name = "ArtifactDefinition";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("description", self.description);
    f.nullable("icon", self.icon);
    f.field("category", self.category);
    f.field("template", self.template_path);
    f.field("filename_pattern", self.filename_pattern);
    f.defaulted("sections", self.sections);
    f.defaulted("variables", self.variables);
    f.defaulted("validation_rules", self.validation_rules);
    f.nullable("ai_prompt", self.ai_prompt);
    f.nullable("workflow_output", self.workflow_output);
  }
  friend bool operator==(const ArtifactDefinition&, const ArtifactDefinition&) = default;
};

}  // namespace tavrin::core::methodology

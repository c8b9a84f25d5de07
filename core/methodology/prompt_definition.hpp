#pragma once

// The AI prompt of one artifact kind of a methodology package.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/methodology/record_form.hpp"
#include "core/record.hpp"

namespace tavrin::core::methodology {

/// The format the answer must have.
enum class OutputFormat : std::uint8_t { Markdown, Yaml, Json };

constexpr std::array<std::pair<OutputFormat, std::string_view>, 3> enum_names(OutputFormat) {
  return {{{OutputFormat::Markdown, "markdown"}, {OutputFormat::Yaml, "yaml"}, {OutputFormat::Json, "json"}}};
}

struct PromptDefinition {
  /// The artifact this prompt generates.
  std::string artifact_id;
  /// The sentence that opens the system prompt.
  std::string role;
  std::string instructions;
  /// Ids of other artifacts of the feature quoted in the prompt, in order.
  std::vector<std::string> context_includes;
  OutputFormat output_format = OutputFormat::Markdown;
  std::map<std::string, std::string> hints;

  static constexpr std::string_view record_name = "PromptDefinition";
  static void fields(auto& f, auto& self) {
    f.field("artifact_id", self.artifact_id);
    f.field("role", self.role);
    f.field("instructions", self.instructions);
    f.defaulted("context_includes", self.context_includes);
    f.field("output_format", self.output_format);
    f.defaulted("hints", self.hints);
  }
  friend bool operator==(const PromptDefinition&, const PromptDefinition&) = default;
};

}  // namespace tavrin::core::methodology

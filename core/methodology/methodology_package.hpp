#pragma once

// The manifest of a methodology package: `manifest.yaml` at the top of the
// package folder, naming every other file of the package by a path relative
// to that folder. Keys are matched exactly; unknown keys are ignored at every
// level. Optional texts and the four tool sections take null (`null`, `~` or
// nothing after the key) as absent; a list or record key with nothing after it
// reads as empty, while a spelled-out null for one fails. A required text key
// takes any scalar as the text written (an unquoted 2.10 is the text "2.10").

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/methodology/artifact_definition.hpp"
#include "core/methodology/process_definition.hpp"
#include "core/methodology/prompt_definition.hpp"
#include "core/methodology/record_form.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace tavrin::core::methodology {

/// How a produced file meets a file already at its target.
enum class MergeStrategy : std::uint8_t { Overwrite, Append, SectionMerge };

constexpr std::array<std::pair<MergeStrategy, std::string_view>, 3> enum_names(MergeStrategy) {
  return {{{MergeStrategy::Overwrite, "overwrite"},
           {MergeStrategy::Append, "append"},
           {MergeStrategy::SectionMerge, "section_merge"}}};
}

/// A file of the package placed into a coding tool's folders in a project.
struct HarnessFileTemplate {
  /// Path of the file inside the package.
  std::string source;
  /// Project-relative path of the file it produces.
  std::string target;
  MergeStrategy merge_strategy = MergeStrategy::Overwrite;

  static constexpr std::string_view record_name = "HarnessFileTemplate";
  static void fields(auto& f, auto& self) {
    f.field("source", self.source);
    f.field("target", self.target);
    f.field("merge_strategy", self.merge_strategy);
  }
  friend bool operator==(const HarnessFileTemplate&, const HarnessFileTemplate&) = default;
};

/// The files for one coding tool, grouped by the tool's own notions.
struct HarnessToolConfig {
  std::vector<HarnessFileTemplate> commands;
  std::vector<HarnessFileTemplate> agents;
  std::vector<HarnessFileTemplate> rules;
  std::vector<HarnessFileTemplate> context_files;

  static constexpr std::string_view record_name = "HarnessToolConfig";
  static void fields(auto& f, auto& self) {
    f.defaulted("commands", self.commands);
    f.defaulted("agents", self.agents);
    f.defaulted("rules", self.rules);
    f.defaulted("context_files", self.context_files);
  }
  friend bool operator==(const HarnessToolConfig&, const HarnessToolConfig&) = default;
};

/// One optional section per coding tool.
struct HarnessDefinition {
  std::optional<HarnessToolConfig> claude;
  std::optional<HarnessToolConfig> cursor;
  std::optional<HarnessToolConfig> copilot;
  std::optional<HarnessToolConfig> codex;

  static constexpr std::string_view record_name = "HarnessDefinition";
  static void fields(auto& f, auto& self) {
    f.nullable("claude", self.claude);
    f.nullable("cursor", self.cursor);
    f.nullable("copilot", self.copilot);
    f.nullable("codex", self.codex);
  }
  friend bool operator==(const HarnessDefinition&, const HarnessDefinition&) = default;
};

/// The whole `manifest.yaml`.
struct MethodologyPackage {
  std::string id;
  std::string name;
  /// The package's own version text; not interpreted.
  std::string version;
  std::string description;
  std::string author;
  std::string license;
  std::optional<std::string> homepage;
  std::optional<std::string> repository;
  std::vector<std::string> tags;
  /// Lowest program version the package states it needs; not compared.
  std::optional<std::string> min_tavrin_version;
  std::vector<ArtifactDefinition> artifacts;
  ProcessDefinition process;
  std::vector<PromptDefinition> prompts;
  HarnessDefinition harness;
  /// Package-relative path of the constitution document.
  std::optional<std::string> constitution;

  static constexpr std::string_view record_name = "MethodologyPackage";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("version", self.version);
    f.field("description", self.description);
    f.field("author", self.author);
    f.field("license", self.license);
    f.nullable("homepage", self.homepage);
    f.nullable("repository", self.repository);
    f.defaulted("tags", self.tags);
    f.nullable("min_tavrin_version", self.min_tavrin_version);
    f.field("artifacts", self.artifacts);
    f.field("process", self.process);
    f.defaulted("prompts", self.prompts);
    f.defaulted("harness", self.harness);
    f.nullable("constitution", self.constitution);
  }
  friend bool operator==(const MethodologyPackage&, const MethodologyPackage&) = default;
};

/// Loads the manifest at `path` (the full path of a `manifest.yaml`). Fails
/// with "Failed to read manifest at <path>: <reason>" when the file cannot be
/// read as UTF-8 text, and with "Failed to parse manifest at <path>: <reason>"
/// for anything the reader refuses. Never returns a partly filled record.
Result<MethodologyPackage, std::string> load_methodology_manifest(const std::filesystem::path& path);

}  // namespace tavrin::core::methodology

#include "core/methodology/methodology_package.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace tavrin::core::methodology {
namespace {

constexpr std::string_view kRequired = R"(id: spec-driven
name: Spec Driven
version: 1.0.0
description: Write the spec first
author: Tavrin
license: MIT
artifacts: []
process:
  phases: []
)";

class ManifestTest : public ::testing::Test {
 protected:
  std::filesystem::path write(std::string_view text) {
    const auto path = dir_ / "manifest.yaml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  Result<MethodologyPackage, std::string> load(std::string_view text) {
    return load_methodology_manifest(write(text));
  }

  // The reason inside "Failed to parse manifest at <path>: <reason>".
  std::string parse_reason(std::string_view text) {
    auto result = load(text);
    EXPECT_FALSE(result);
    if (result) return {};
    const std::string prefix = "Failed to parse manifest at " + (dir_ / "manifest.yaml").string() + ": ";
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    return result.error().substr(std::min(prefix.size(), result.error().size()));
  }

  tavrin::testing::TempDir temp_{"tavrin-manifest"};
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(ManifestTest, RequiredKeysAloneLoadWithDefaults) {
  auto package = load(kRequired);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->id, "spec-driven");
  EXPECT_EQ(package->version, "1.0.0");
  EXPECT_TRUE(package->tags.empty());
  EXPECT_TRUE(package->prompts.empty());
  EXPECT_TRUE(package->artifacts.empty());
  EXPECT_FALSE(package->homepage || package->repository || package->min_tavrin_version ||
               package->constitution);
  EXPECT_EQ(package->harness, HarnessDefinition{});
}

TEST_F(ManifestTest, MissingAndMisspelledKeysAreNamed) {
  auto without = [](std::string_view key) {
    std::string text(kRequired);
    const auto at = text.find(std::string(key) + ":");
    text.erase(at, text.find('\n', at) - at + 1);
    return text;
  };
  EXPECT_TRUE(parse_reason(without("author")).starts_with("missing field `author`"));
  EXPECT_TRUE(parse_reason(without("artifacts")).starts_with("missing field `artifacts`"));
  std::string no_name_no_process = without("name");
  no_name_no_process.erase(no_name_no_process.find("process:"));
  EXPECT_TRUE(parse_reason(no_name_no_process).starts_with("missing field `name`"));
  std::string capital = std::string(kRequired);
  capital.replace(capital.find("name:"), 5, "Name:");
  EXPECT_TRUE(parse_reason(capital).starts_with("missing field `name`"));
  EXPECT_TRUE(parse_reason(std::string(kRequired) + "id: again\n").starts_with("duplicate field `id`"));
}

TEST_F(ManifestTest, EmptyValuesNullsAndScalarsFollowTheirKeys) {
  std::string text(kRequired);
  text.replace(text.find("artifacts: []"), 13, "artifacts:");
  text.replace(text.find("1.0.0"), 5, "2.10");
  text += "homepage: ~\nrepository:\ntags: [1, true]\nunknown_key: {a: 1}\n";
  auto package = load(text);
  ASSERT_TRUE(package) << package.error();
  EXPECT_TRUE(package->artifacts.empty());
  EXPECT_EQ(package->version, "2.10");
  EXPECT_FALSE(package->homepage || package->repository);
  EXPECT_EQ(package->tags, (std::vector<std::string>{"1", "true"}));

  EXPECT_TRUE(parse_reason(std::string(kRequired) + "tags: null\n").starts_with("invalid type: "));
  EXPECT_TRUE(parse_reason(std::string(kRequired) + "harness: ~\n")
                  .starts_with("invalid type: unit value, expected struct HarnessDefinition"));
}

TEST_F(ManifestTest, HarnessSectionsAreOptionalWithEmptyLists) {
  auto package = load(std::string(kRequired) + R"(harness:
  claude:
  cursor:
    rules:
      - source: harness/cursor/rules/spec.md
        target: .cursor/rules/spec.md
        merge_strategy: section_merge
)");
  ASSERT_TRUE(package) << package.error();
  EXPECT_FALSE(package->harness.claude || package->harness.copilot || package->harness.codex);
  ASSERT_TRUE(package->harness.cursor);
  const HarnessToolConfig& cursor = *package->harness.cursor;
  EXPECT_TRUE(cursor.commands.empty() && cursor.agents.empty() && cursor.context_files.empty());
  ASSERT_EQ(cursor.rules.size(), 1u);
  EXPECT_EQ(cursor.rules[0], (HarnessFileTemplate{"harness/cursor/rules/spec.md", ".cursor/rules/spec.md",
                                                  MergeStrategy::SectionMerge}));

  const std::string bad_strategy =
      std::string(kRequired) +
      "harness:\n  codex:\n    agents:\n      - {source: a, target: b, merge_strategy: merge}\n";
  EXPECT_TRUE(
      parse_reason(bad_strategy)
          .starts_with("unknown variant `merge`, expected one of `overwrite`, `append`, `section_merge`"));
  const std::string no_target =
      std::string(kRequired) +
      "harness:\n  codex:\n    agents:\n      - {source: a, merge_strategy: append}\n";
  EXPECT_TRUE(parse_reason(no_target).starts_with("missing field `target`"));
}

TEST_F(ManifestTest, DocumentShapeErrors) {
  EXPECT_EQ(parse_reason(""), "EOF while parsing a value");
  EXPECT_EQ(parse_reason("# nothing here\n\n"), "EOF while parsing a value");
  EXPECT_TRUE(parse_reason("---\n").starts_with("missing field `id`"));
  EXPECT_TRUE(parse_reason(std::string(kRequired) + "---\nid: second\n")
                  .starts_with("deserializing from YAML containing more than one document is not supported"));
  EXPECT_TRUE(
      parse_reason("- id: a\n").starts_with("invalid type: sequence, expected struct MethodologyPackage"));
  EXPECT_FALSE(parse_reason("id: [\n").empty());
}

TEST_F(ManifestTest, RecordsHaveNoSequenceFormInYaml) {
  EXPECT_TRUE(
      parse_reason(std::string(kRequired) + "harness:\n  claude:\n    rules:\n      - [a, b, append]\n")
          .starts_with("invalid type: sequence, expected struct HarnessFileTemplate"));
  std::string process_list(kRequired);
  process_list.replace(process_list.find("process:"), std::string::npos, "process: [[]]\n");
  EXPECT_TRUE(
      parse_reason(process_list).starts_with("invalid type: sequence, expected struct ProcessDefinition"));
  // JSON records keep their array form.
  EXPECT_EQ(read_json<HarnessFileTemplate>(R"(["a","b","append"])").value(),
            (HarnessFileTemplate{"a", "b", MergeStrategy::Append}));
}

TEST_F(ManifestTest, UnreadableFilesFailToRead) {
  const auto missing = dir_ / "nowhere" / "manifest.yaml";
  auto result = load_methodology_manifest(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to read manifest at " + missing.string() + ": No such file or directory (os error 2)");

  auto binary = load("id: \xff\xfe\n");
  ASSERT_FALSE(binary);
  EXPECT_TRUE(binary.error().starts_with("Failed to read manifest at "));
  EXPECT_TRUE(binary.error().ends_with(": stream did not contain valid UTF-8"));
}

TEST_F(ManifestTest, FullManifestReadsEverySection) {
  auto package = load(R"(id: spec-driven
name: Spec Driven
version: "1.0.0"
description: d
author: a
license: MIT
homepage: https://example.org
min_tavrin_version: 0.5.0
constitution: constitution.md
artifacts:
  - id: spec
    name: Specification
    description: What to build
    icon: S
    category: requirements
    template: templates/spec.md
    filename_pattern: spec.md
    sections:
      - {id: problem, name: Problem, required: true, description: Why, order: 1}
    variables:
      - {name: owner, label: Owner, type: user, required: false}
    validation_rules:
      - type: required_sections
        id: has-problem
        severity: error
        message: Needs a problem
        section_ids: [problem]
      - [frontmatter, fm, info, "Needs a status", [status]]
    ai_prompt: prompts/spec.md
process:
  phases:
    - {id: specify, name: Specify, description: Write, order: 1, artifacts: [spec], exit_gate: g1}
  artifact_dependencies:
    - {artifact: plan, depends_on: [spec], propagation: flag}
  gates:
    - {id: g1, name: Review, type: human_review, required_artifacts: [spec]}
prompts:
  - artifact_id: spec
    role: You write specs.
    instructions: prompts/spec.md
    output_format: markdown
    hints: {tone: short}
)");
  ASSERT_TRUE(package) << package.error();
  ASSERT_EQ(package->artifacts.size(), 1u);
  const ArtifactDefinition& spec = package->artifacts[0];
  EXPECT_EQ(spec.category, ArtifactCategory::Requirements);
  EXPECT_EQ(spec.template_path, "templates/spec.md");
  EXPECT_FALSE(spec.sections.at(0).ai_fillable);
  EXPECT_EQ(spec.variables.at(0).type, VariableType::User);
  ASSERT_EQ(spec.validation_rules.size(), 2u);
  EXPECT_EQ(std::get<RequiredSectionsRule>(spec.validation_rules[0]).section_ids,
            std::vector<std::string>{"problem"});
  EXPECT_EQ(std::get<FrontmatterRule>(spec.validation_rules[1]),
            (FrontmatterRule{"fm", ValidationSeverity::Info, "Needs a status", {"status"}}));
  EXPECT_EQ(package->process.phases.at(0).exit_gate, "g1");
  EXPECT_EQ(package->process.gates.at(0).type, GateType::HumanReview);
  EXPECT_EQ(package->prompts.at(0).hints.at("tone"), "short");
  EXPECT_EQ(package->min_tavrin_version, "0.5.0");

  // The JSON form keeps declared order and writes absent optional values as null.
  const std::string json = write_json(spec.variables.at(0));
  EXPECT_EQ(json,
            R"({"name":"owner","label":"Owner","type":"user","required":false,"default":null,"options":null,)"
            R"("description":null})");
}

TEST_F(ManifestTest, ArtifactEnumerationsAndRulesFailTheWholeManifest) {
  const std::string base = std::string(kRequired).substr(0, std::string(kRequired).find("artifacts:"));
  const std::string artifact = R"(artifacts:
  - id: spec
    name: S
    description: d
    category: requirements
    template: t.md
    filename_pattern: spec.md
)";
  const std::string process = "process:\n  phases: []\n";
  EXPECT_TRUE(
      parse_reason(base + artifact +
                   "    variables:\n      - {name: x, label: X, type: checkbox, required: true}\n" + process)
          .starts_with("unknown variant `checkbox`, expected one of `text`, `select`, `date`, `user`, "
                       "`artifact_ref`"));
  EXPECT_TRUE(parse_reason(base + artifact +
                           "    validation_rules:\n      - {type: min_length, id: x, severity: "
                           "error, message: m, min_chars: 3}\n" +
                           process)
                  .starts_with("missing field `section_id`"));
  EXPECT_TRUE(parse_reason(base + artifact +
                           "process:\n  phases: []\n  gates:\n    - {id: g, name: G, type: manual, "
                           "required_artifacts: []}\n")
                  .starts_with(
                      "unknown variant `manual`, expected one of `validation_pass`, `human_review`, `auto`"));
  EXPECT_TRUE(
      parse_reason(base + artifact +
                   "    sections:\n      - {id: p, name: P, required: true, description: d, order: -1}\n" +
                   process)
          .starts_with("invalid value: "));
}

}  // namespace
}  // namespace tavrin::core::methodology

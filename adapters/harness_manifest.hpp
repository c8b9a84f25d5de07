#pragma once

// The harness descriptor table compiled into the program (its text is
// `kHarnessDescriptorsJson`) and its reading rules. A table that breaks a
// rule is a defect of the build: the registry ends the process with the
// message `load_manifest_text` returns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/registry.hpp"
#include "core/result.hpp"

namespace tavrin::adapters {

/// The embedded `harness-descriptors.json`.
extern const std::string_view kHarnessDescriptorsJson;
/// The one table format this build reads.
inline constexpr std::uint32_t kHarnessManifestSchema = 6;

/// One entry of the table.
struct HarnessManifestEntry {
  std::string id;
  std::string provider;
  std::string display_name;
  std::string abbreviation;
  bool is_default = false;
  std::string default_color;
  std::string default_color_var;
  std::optional<std::string> default_model;
  std::string cli_binary;
  std::vector<std::string> cli_args;
  std::vector<std::pair<std::string, std::string>> cli_env;
  std::optional<std::string> skills_user_dir;
  bool reads_shared_agents_dir = false;
  std::string min_version;
  std::string installation_instructions;
  Capabilities caps;
  std::string factory = "Builtin";
  DetectionMethod detection = DetectionMethod::CliVersionProbe;
  bool is_dynamic = false;
  std::optional<std::string> icon;
  std::optional<ModelSetterMethod> model_setter_method;
  std::optional<LatestVersionSource> latest_version_source;

  static constexpr std::string_view record_name = "HarnessManifestEntry";
  static void fields(auto& f, auto& self);
};

/// The whole table.
struct HarnessManifest {
  std::uint32_t schema_version = 0;
  std::vector<HarnessManifestEntry> harnesses;

  static constexpr std::string_view record_name = "HarnessManifest";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("harnesses", self.harnesses);
  }
};

/// Reads and checks a table text, in the order of its rules, and builds its
/// descriptors in table order; the error is the message the process ends
/// with ("harness-descriptors.json failed to parse: ...", "harness manifest
/// must have exactly one is_default=true entry; found 2", ...).
Result<std::vector<HarnessDescriptor>, std::string> load_manifest_text(std::string_view text);

}  // namespace tavrin::adapters

#pragma once

// The list of the harnesses this process can drive: the built-in ones of the
// embedded descriptor table (Claude Code, Codex, Gemini CLI), then the ACP
// harnesses installed on this host and registered at run time, in
// registration order. The engine's context owns the one registry of a
// process and hands it to the services that use it.
//
// Descriptors are shared read-only; a change replaces a descriptor by a new
// one, so a holder keeps a consistent copy while the registry moves on.
// Built-in descriptors can never be replaced or removed.

#include <array>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/adapter_family.hpp"
#include "adapters/builtin_harnesses.hpp"
#include "adapters/capabilities.hpp"
#include "adapters/harness_profile.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/semver.hpp"

namespace tavrin::adapters {

class AgentAdapter;

/// The built-in harness ids.
inline constexpr std::string_view kClaudeCodeId = "claude-code";
inline constexpr std::string_view kCodexId = "codex";
inline constexpr std::string_view kGeminiId = "gemini";

/// How a harness's program is detected and its version learned.
enum class DetectionMethod { CliVersionProbe, AcpInitializeHandshake };
constexpr std::array<std::pair<DetectionMethod, std::string_view>, 2> enum_names(DetectionMethod) {
  return {{{DetectionMethod::CliVersionProbe, "CliVersionProbe"},
           {DetectionMethod::AcpInitializeHandshake, "AcpInitializeHandshake"}}};
}

/// Which ACP request changes the model.
enum class ModelSetterMethod { SessionSetModel, UnstableSetSessionModel };
constexpr std::array<std::pair<ModelSetterMethod, std::string_view>, 2> enum_names(ModelSetterMethod) {
  return {{{ModelSetterMethod::SessionSetModel, "SessionSetModel"},
           {ModelSetterMethod::UnstableSetSessionModel, "UnstableSetSessionModel"}}};
}

/// Where the newest released version of a harness's program is looked up;
/// tagged by `kind`.
struct NoVersionSource {
  static constexpr std::string_view record_name = "None";
  static constexpr std::string_view tag = "none";
  static void fields(auto&, auto&) {}
  friend bool operator==(const NoVersionSource&, const NoVersionSource&) = default;
};
struct NpmVersionSource {
  std::string package;
  static constexpr std::string_view record_name = "Npm";
  static constexpr std::string_view tag = "npm";
  static void fields(auto& f, auto& self) { f.field("package", self.package); }
  friend bool operator==(const NpmVersionSource&, const NpmVersionSource&) = default;
};
struct GithubReleaseVersionSource {
  std::string repo;  ///< owner/name
  static constexpr std::string_view record_name = "GithubRelease";
  static constexpr std::string_view tag = "github_release";
  static void fields(auto& f, auto& self) { f.field("repo", self.repo); }
  friend bool operator==(const GithubReleaseVersionSource&, const GithubReleaseVersionSource&) = default;
};
struct AcpCatalogVersionSource {
  static constexpr std::string_view record_name = "AcpCatalog";
  static constexpr std::string_view tag = "acp_catalog";
  static void fields(auto&, auto&) {}
  friend bool operator==(const AcpCatalogVersionSource&, const AcpCatalogVersionSource&) = default;
};
using LatestVersionSource =
    std::variant<NoVersionSource, NpmVersionSource, GithubReleaseVersionSource, AcpCatalogVersionSource>;
constexpr core::TaggedUnion tagged_union(std::type_identity<LatestVersionSource>) {
  return {"LatestVersionSource", "kind"};
}
/// True when the source is the `none` kind.
bool is_none(const LatestVersionSource& source);
/// The `kind` text of a source.
std::string_view source_kind(const LatestVersionSource& source);

/// One registered harness.
struct HarnessDescriptor {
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
  core::Semver min_version;
  std::string installation_instructions;
  Capabilities caps;
  /// A built-in constructor; none means the generic ACP adapter.
  std::optional<AdapterFactory> factory;
  DetectionMethod detection = DetectionMethod::CliVersionProbe;
  /// False for the built-in table's entries, true for harnesses registered at run time.
  bool is_dynamic = false;
  std::optional<std::string> icon;
  std::optional<ModelSetterMethod> model_setter_method;
  LatestVersionSource latest_version_source;
  /// Absolute path of the installed program of an ACP harness; empty for table entries.
  std::optional<std::string> resolved_cli_binary;
  /// Version installed from the ACP registry; empty for table entries.
  std::optional<std::string> registry_version;
  /// What the engine knows about the harness besides this entry.
  HarnessProfile profile;

  /// The family of the harness's adapter: Acp on the generic ACP adapter,
  /// the built-in adapter's own family for the harness it was made for,
  /// none otherwise.
  std::optional<AdapterFamily> adapter_family() const;
};

using SharedDescriptor = std::shared_ptr<const HarnessDescriptor>;

/// Error of the three changing operations.
struct RegistryError {
  enum class Kind { BuiltinCollision, AlreadyRegistered, NotFound, BuiltinImmutable };
  Kind kind;
  std::string text;  ///< the id, or a message

  /// "id {} collides with a built-in harness", "already registered: {}",
  /// "harness not found: {}" or "harness {} is a built-in (immutable)".
  std::string display() const;
  std::string_view code() const;
};

class HarnessRegistry {
 public:
  /// A registry holding the table's entries; a broken table ends the process.
  HarnessRegistry();

  /// The descriptors of the embedded table, in table order; ends the process
  /// with the table's error message when the table breaks a rule.
  static std::vector<HarnessDescriptor> load_manifest();

  /// The first descriptor whose id equals `id` byte for byte, or null.
  SharedDescriptor get(std::string_view id) const;
  /// Every descriptor: the table's entries in table order, then the registered ones.
  std::vector<SharedDescriptor> snapshot() const;
  /// The first descriptor marked default; ends the process with
  /// "no default harness - registry init should have panicked" when none is.
  SharedDescriptor default_harness() const;

  /// Appends a dynamic descriptor. Errors: a non-dynamic descriptor or a
  /// second registration of a dynamic id is AlreadyRegistered; a built-in id
  /// is BuiltinCollision.
  Result<void, RegistryError> register_dynamic(SharedDescriptor descriptor);
  /// Replaces a dynamic descriptor in place. Errors: BuiltinImmutable, NotFound,
  /// or AlreadyRegistered when the descriptor is not a dynamic one of `id`.
  Result<void, RegistryError> refresh_dynamic(std::string_view id, SharedDescriptor descriptor);
  /// Removes a dynamic descriptor, keeping the order of the rest. Errors:
  /// BuiltinImmutable, NotFound.
  Result<void, RegistryError> unregister_dynamic(std::string_view id);

  /// True when `id` names a harness of the built-in table.
  bool is_builtin(std::string_view id) const;
  /// True when `id` names a harness registered at run time.
  bool is_dynamic(std::string_view id) const;
  /// The adapter family of a registered harness; none for an unknown id.
  std::optional<AdapterFamily> adapter_family(std::string_view id) const;

  /// The adapter of a harness for the resolved program `cli_path`: the
  /// built-in constructor's when the descriptor has one, else a generic ACP
  /// adapter over the descriptor's program, arguments and environment. The
  /// adapter keeps the descriptor it was built from.
  static std::shared_ptr<AgentAdapter> instantiate_adapter(SharedDescriptor descriptor,
                                                           const std::string& cli_path);

 private:
  mutable std::shared_mutex mutex_;
  std::vector<SharedDescriptor> descriptors_;
};

}  // namespace tavrin::adapters

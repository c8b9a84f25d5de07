#pragma once

// installed-harnesses.yaml: the agent programs this host installed from the
// ACP registry or adopted from the user's system, with everything needed to
// register them again at the next start, and the advisory lock file beside it
// that orders changes across engine processes on one data root.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/capabilities.hpp"
#include "core/file_lock.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace tavrin::engine::harnesses {

inline constexpr std::string_view kInstalledHarnessesFile = "installed-harnesses.yaml";
inline constexpr std::string_view kInstalledHarnessesLockFile = "installed-harnesses.lock";
/// The newest schema this build reads.
inline constexpr std::uint32_t kInstalledHarnessesMaxSchema = 2;

/// One environment setting, stored as a two-element sequence [name, value].
struct EnvPair {
  std::string name;
  std::string value;
  friend bool operator==(const EnvPair&, const EnvPair&) = default;
};
Result<EnvPair, core::ReadError> read_value(const core::Node& node, std::type_identity<EnvPair>);
core::Node write_value(const EnvPair& pair);

struct NpxRunner {
  std::string package;
  std::vector<std::string> args;
  std::vector<EnvPair> env;
  static constexpr std::string_view record_name = "Npx";
  static constexpr std::string_view tag = "npx";
  static void fields(auto& f, auto& self) {
    f.field("package", self.package);
    f.defaulted("args", self.args);
    f.defaulted("env", self.env);
  }
  friend bool operator==(const NpxRunner&, const NpxRunner&) = default;
};

struct UvxRunner {
  std::string package;
  std::vector<std::string> args;
  std::vector<EnvPair> env;
  static constexpr std::string_view record_name = "Uvx";
  static constexpr std::string_view tag = "uvx";
  static void fields(auto& f, auto& self) {
    f.field("package", self.package);
    f.defaulted("args", self.args);
    f.defaulted("env", self.env);
  }
  friend bool operator==(const UvxRunner&, const UvxRunner&) = default;
};

struct BinaryRunner {
  std::string distribution_key;
  std::string archive;
  std::string cmd;
  std::vector<std::string> args;
  std::vector<EnvPair> env;
  static constexpr std::string_view record_name = "Binary";
  static constexpr std::string_view tag = "binary";
  static void fields(auto& f, auto& self) {
    f.field("distribution_key", self.distribution_key);
    f.field("archive", self.archive);
    f.field("cmd", self.cmd);
    f.defaulted("args", self.args);
    f.defaulted("env", self.env);
  }
  friend bool operator==(const BinaryRunner&, const BinaryRunner&) = default;
};

struct SystemRunner {
  std::string cmd;
  std::vector<std::string> args;
  std::vector<EnvPair> env;
  static constexpr std::string_view record_name = "System";
  static constexpr std::string_view tag = "system";
  static void fields(auto& f, auto& self) {
    f.field("cmd", self.cmd);
    f.defaulted("args", self.args);
    f.defaulted("env", self.env);
  }
  friend bool operator==(const SystemRunner&, const SystemRunner&) = default;
};

/// How an installed harness is run; tagged by `kind`.
using HarnessRunner = std::variant<NpxRunner, UvxRunner, BinaryRunner, SystemRunner>;
constexpr core::TaggedUnion tagged_union(std::type_identity<HarnessRunner>) {
  return {"HarnessRunner", "kind"};
}

/// The environment settings a runner carries, in the order they were set.
const std::vector<EnvPair>& runner_env(const HarnessRunner& runner);
std::vector<EnvPair>& runner_env(HarnessRunner& runner);

enum class InstallState { Ready, Failed };
constexpr std::array<std::pair<InstallState, std::string_view>, 2> enum_names(InstallState) {
  return {{{InstallState::Ready, "ready"}, {InstallState::Failed, "failed"}}};
}

enum class HarnessOrigin { Managed, Adopted };
constexpr std::array<std::pair<HarnessOrigin, std::string_view>, 2> enum_names(HarnessOrigin) {
  return {{{HarnessOrigin::Managed, "managed"}, {HarnessOrigin::Adopted, "adopted"}}};
}

/// One row of installed-harnesses.yaml.
struct InstalledHarness {
  std::string id;
  std::string display_name;
  std::string abbreviation;
  std::string color;
  std::string registry_version;
  HarnessRunner runner;
  std::string resolved_cli_binary;
  std::vector<std::string> resolved_cli_args;
  std::optional<std::string> installed_path;
  adapters::Capabilities capabilities;
  std::optional<std::string> icon_url;
  std::string added_at;
  InstallState install_state = InstallState::Ready;
  HarnessOrigin origin = HarnessOrigin::Managed;

  /// Rows the boot pass registers with the harness registry: the ready ones.
  bool is_registrable() const { return install_state == InstallState::Ready; }
  /// Rows that count as installed for the agent rows of agents.yaml: the ready ones.
  bool is_listed_installed() const { return install_state == InstallState::Ready; }

  static constexpr std::string_view record_name = "InstalledHarness";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("display_name", self.display_name);
    f.field("abbreviation", self.abbreviation);
    f.field("color", self.color);
    f.field("registry_version", self.registry_version);
    f.field("runner", self.runner);
    f.field("resolved_cli_binary", self.resolved_cli_binary);
    f.field("resolved_cli_args", self.resolved_cli_args);
    f.nullable("installed_path", self.installed_path);
    f.field("capabilities", self.capabilities);
    f.nullable("icon_url", self.icon_url);
    f.field("added_at", self.added_at);
    f.field("install_state", self.install_state);
    f.defaulted("origin", self.origin);
  }
  friend bool operator==(const InstalledHarness&, const InstalledHarness&) = default;
};

/// The whole document.
struct InstalledHarnessFile {
  std::uint32_t schema_version = 1;
  std::vector<InstalledHarness> harnesses;
  /// Ids that must not be adopted automatically again.
  std::vector<std::string> declined_adoptions;

  static constexpr std::string_view record_name = "InstalledHarnessFile";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.defaulted("harnesses", self.harnesses);
    f.omit_empty("declined_adoptions", self.declined_adoptions);
  }
  friend bool operator==(const InstalledHarnessFile&, const InstalledHarnessFile&) = default;
};

/// Error of every operation on the document and its lock.
struct InstalledHarnessStorageError {
  enum class Kind {
    Io,
    YamlParse,
    YamlSerialize,
    FutureSchemaVersion,
    LockTimeout,
    CoreStorage,
    Registry,
    AgentsFile
  };
  Kind kind;
  std::string text;             ///< the cause; for LockTimeout the lock path
  std::uint64_t found = 0;      ///< FutureSchemaVersion: the stored version (capped)
  std::uint64_t waited_ms = 0;  ///< LockTimeout: the time-out

  /// "io error: {}", "yaml parse error: {}", ..., as the kind's display text.
  std::string display() const;
  /// "io", "yaml_parse", "yaml_serialize", "future_schema_version",
  /// "lock_timeout", "core_storage", "registry", "agents_file".
  std::string_view code() const;
};

/// `<root>/installed-harnesses.yaml`.
std::filesystem::path installed_harnesses_path(const std::filesystem::path& root);

/// Reads the document. A file whose metadata cannot be read gives an empty
/// document (schema 1); group and other permission bits are removed first.
/// Errors: Io, YamlParse, FutureSchemaVersion.
Result<InstalledHarnessFile, InstalledHarnessStorageError> load_installed_harnesses(
    const std::filesystem::path& path);

/// Writes the document atomically with mode 0600; its schema version is 2
/// when a row is adopted or has a System runner or an adoption was declined,
/// 1 otherwise. Errors: YamlSerialize, CoreStorage.
Result<void, InstalledHarnessStorageError> save_installed_harnesses(const std::filesystem::path& path,
                                                                    const InstalledHarnessFile& file);

/// The held advisory lock of the document; released when dropped.
class InstalledHarnessLock {
 public:
  explicit InstalledHarnessLock(core::FileLock lock) : lock_(std::move(lock)) {}

 private:
  core::FileLock lock_;
};

/// Takes the lock file beside `path` (created 0600), trying every 20 ms until
/// `timeout` has passed; zero means one attempt. Errors: LockTimeout, Io.
Result<InstalledHarnessLock, InstalledHarnessStorageError> acquire_installed_harness_lock(
    const std::filesystem::path& path, std::chrono::seconds timeout);

}  // namespace tavrin::engine::harnesses

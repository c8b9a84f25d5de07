#include "engine/harnesses/installed_harness_storage.hpp"

#include <sys/stat.h>

#include <limits>

#include "core/atomic_file.hpp"
#include "core/log.hpp"

namespace tavrin::engine::harnesses {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::installed_harness_storage";
constexpr std::chrono::milliseconds kLockRetry{20};

using StorageError = InstalledHarnessStorageError;

StorageError error(StorageError::Kind kind, std::string text) {
  return StorageError{kind, std::move(text)};
}

// The schema guard looks at `schema_version` before the typed read, so a file
// from a newer build is refused as such rather than as a shape mismatch.
std::optional<std::uint64_t> future_schema(const core::Node& root) {
  if (!root.is_object()) return std::nullopt;
  const core::Node* version = root.find("schema_version");
  if (!version) return std::nullopt;
  std::uint64_t value = 0;
  if (version->kind() == core::NodeKind::UInt) {
    value = version->as_uint();
  } else if (version->kind() == core::NodeKind::Int && version->as_int() >= 0) {
    value = static_cast<std::uint64_t>(version->as_int());
  } else {
    return std::nullopt;
  }
  if (value <= kInstalledHarnessesMaxSchema) return std::nullopt;
  return std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

Result<EnvPair, core::ReadError> read_value(const core::Node& node, std::type_identity<EnvPair>) {
  if (!node.is_array()) return unexpected(core::invalid_type(node, "a tuple of size 2"));
  if (node.items().size() != 2) {
    return unexpected(core::invalid_value(node, "a tuple of size 2"));
  }
  EnvPair pair;
  for (std::size_t i = 0; i < 2; ++i) {
    const core::Node& item = node.items()[i];
    std::string text;
    if (item.kind() == core::NodeKind::String) {
      text = item.as_string();
    } else if (item.is_plain()) {
      text = std::string(item.plain_text());
    } else {
      return unexpected(core::invalid_type(item, "a string"));
    }
    (i == 0 ? pair.name : pair.value) = std::move(text);
  }
  return pair;
}

core::Node write_value(const EnvPair& pair) {
  core::Node node = core::Node::array();
  node.push_item(core::Node::string(pair.name));
  node.push_item(core::Node::string(pair.value));
  return node;
}

const std::vector<EnvPair>& runner_env(const HarnessRunner& runner) {
  return std::visit([](const auto& r) -> const std::vector<EnvPair>& { return r.env; }, runner);
}

std::vector<EnvPair>& runner_env(HarnessRunner& runner) {
  return std::visit([](auto& r) -> std::vector<EnvPair>& { return r.env; }, runner);
}

std::string InstalledHarnessStorageError::display() const {
  switch (kind) {
    case Kind::Io:
      return "io error: " + text;
    case Kind::YamlParse:
      return "yaml parse error: " + text;
    case Kind::YamlSerialize:
      return "yaml serialize error: " + text;
    case Kind::FutureSchemaVersion:
      return "installed-harnesses.yaml schema_version " + std::to_string(found) + " not supported (max " +
             std::to_string(kInstalledHarnessesMaxSchema) + ")";
    case Kind::LockTimeout:
      return "timed out after " + std::to_string(waited_ms) + "ms waiting for installed-harness lock " + text;
    case Kind::CoreStorage:
      return "core storage error: " + text;
    case Kind::Registry:
      return "registry error: " + text;
    case Kind::AgentsFile:
      return "agents.yaml error: " + text;
  }
  return text;
}

std::string_view InstalledHarnessStorageError::code() const {
  switch (kind) {
    case Kind::Io:
      return "io";
    case Kind::YamlParse:
      return "yaml_parse";
    case Kind::YamlSerialize:
      return "yaml_serialize";
    case Kind::FutureSchemaVersion:
      return "future_schema_version";
    case Kind::LockTimeout:
      return "lock_timeout";
    case Kind::CoreStorage:
      return "core_storage";
    case Kind::Registry:
      return "registry";
    case Kind::AgentsFile:
      return "agents_file";
  }
  return "io";
}

std::filesystem::path installed_harnesses_path(const std::filesystem::path& root) {
  return root / kInstalledHarnessesFile;
}

Result<InstalledHarnessFile, StorageError> load_installed_harnesses(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return InstalledHarnessFile{};
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0600) != 0) {
    log::warn(kTarget, "installed-harnesses.yaml permission repair failed for {}: {}", path.string(),
              core::os_error_text(errno));
  }
  auto text = core::read_file(path);
  if (!text) return unexpected(error(StorageError::Kind::Io, text.error().reason));
  auto node = core::parse_yaml(*text);
  if (!node) return unexpected(error(StorageError::Kind::YamlParse, node.error().display()));
  if (auto found = future_schema(*node)) {
    StorageError e = error(StorageError::Kind::FutureSchemaVersion, {});
    e.found = *found;
    return unexpected(std::move(e));
  }
  auto file = core::read_node<InstalledHarnessFile>(*node);
  if (!file) return unexpected(error(StorageError::Kind::YamlParse, file.error().display()));
  return std::move(*file);
}

Result<void, StorageError> save_installed_harnesses(const std::filesystem::path& path,
                                                    const InstalledHarnessFile& file) {
  InstalledHarnessFile copy = file;
  bool newer_features = !copy.declined_adoptions.empty();
  for (const auto& row : copy.harnesses) {
    if (row.origin == HarnessOrigin::Adopted || std::holds_alternative<SystemRunner>(row.runner)) {
      newer_features = true;
    }
  }
  // A file without the newer features stays readable by builds that know only schema 1.
  copy.schema_version = newer_features ? 2 : 1;
  auto written = core::atomic_write(path, core::write_yaml(copy), {.owner_only = true});
  if (!written) return unexpected(error(StorageError::Kind::CoreStorage, written.error().message));
  return {};
}

Result<InstalledHarnessLock, StorageError> acquire_installed_harness_lock(const std::filesystem::path& path,
                                                                          std::chrono::seconds timeout) {
  const auto lock_path = path.parent_path() / kInstalledHarnessesLockFile;
  auto lock = core::FileLock::acquire_with_retry(lock_path, timeout, kLockRetry, 0600);
  if (lock) return InstalledHarnessLock(std::move(*lock));
  if (lock.error().kind == core::IoError::Kind::TimedOut) {
    StorageError e = error(StorageError::Kind::LockTimeout, lock_path.string());
    e.waited_ms = static_cast<std::uint64_t>(timeout.count()) * 1000;
    return unexpected(std::move(e));
  }
  return unexpected(error(StorageError::Kind::Io, lock.error().reason));
}

}  // namespace tavrin::engine::harnesses

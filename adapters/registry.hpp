#pragma once

// The one process-wide list of the harnesses this process can drive: the
// built-in ones (Claude Code, Codex, Gemini CLI) and the ACP harnesses that
// were installed on this host and registered at run time.
//
// Descriptors are shared read-only; a change replaces a descriptor by a new
// one, so a holder keeps a consistent copy while the registry moves on.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/capabilities.hpp"
#include "core/result.hpp"

namespace tavrin::adapters {

/// The built-in harness ids.
inline constexpr std::string_view kClaudeCodeId = "claude-code";
inline constexpr std::string_view kCodexId = "codex";
inline constexpr std::string_view kGeminiId = "gemini";

/// How a harness's adapter is built.
enum class AdapterFactory {
  ClaudeCode,  ///< the built-in Claude Code adapter
  Codex,       ///< the built-in Codex adapter
  Acp,         ///< the generic ACP adapter over `cli_binary`, `cli_args` and `cli_env`
};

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
  Capabilities caps;
  AdapterFactory factory = AdapterFactory::Acp;
  /// False for the built-in table's entries, true for harnesses registered at run time.
  bool is_dynamic = false;
  std::optional<std::string> icon;
  /// Version installed from the ACP registry; empty for built-in entries.
  std::optional<std::string> registry_version;
  /// Folder of files installed for an ACP harness; empty for built-in entries.
  std::optional<std::string> installed_path;

  /// True when a built-in adapter constructor drives the harness.
  bool has_builtin_factory() const { return factory != AdapterFactory::Acp; }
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
  /// The process's registry, created with the built-in entries at first use.
  static HarnessRegistry& global();

  /// A registry holding only the built-in entries (for tests of its rules).
  HarnessRegistry();

  /// The first descriptor with exactly this id, or null.
  SharedDescriptor get(std::string_view id) const;
  /// Every descriptor: the built-in entries in table order, then the registered ones.
  std::vector<SharedDescriptor> snapshot() const;

  /// Appends a dynamic descriptor. Errors: a non-dynamic descriptor or a
  /// second registration of a dynamic id is AlreadyRegistered; a built-in id
  /// is BuiltinCollision.
  Result<void, RegistryError> register_dynamic(SharedDescriptor descriptor);
  /// Replaces a dynamic descriptor in place. Errors: BuiltinImmutable, NotFound,
  /// or AlreadyRegistered when the descriptor is not a dynamic one of `id`.
  Result<void, RegistryError> refresh_dynamic(std::string_view id, SharedDescriptor descriptor);
  /// Removes a dynamic descriptor. Errors: BuiltinImmutable, NotFound.
  Result<void, RegistryError> unregister_dynamic(std::string_view id);

  /// True when `id` names a harness of the built-in table.
  bool is_builtin(std::string_view id) const;
  /// True when `id` names a harness registered at run time.
  bool is_dynamic(std::string_view id) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<SharedDescriptor> descriptors_;
};

/// Makes sure the process-wide registry exists; idempotent.
void ensure_harness_registry();

/// The descriptors of the built-in table, in table order.
std::vector<HarnessDescriptor> builtin_harness_descriptors();

}  // namespace tavrin::adapters

#include "adapters/registry.hpp"

#include <algorithm>
#include <mutex>

namespace tavrin::adapters {

std::string RegistryError::display() const {
  switch (kind) {
    case Kind::BuiltinCollision:
      return "id " + text + " collides with a built-in harness";
    case Kind::AlreadyRegistered:
      return "already registered: " + text;
    case Kind::NotFound:
      return "harness not found: " + text;
    case Kind::BuiltinImmutable:
      return "harness " + text + " is a built-in (immutable)";
  }
  return text;
}

std::string_view RegistryError::code() const {
  switch (kind) {
    case Kind::BuiltinCollision:
      return "builtin_collision";
    case Kind::AlreadyRegistered:
      return "already_registered";
    case Kind::NotFound:
      return "not_found";
    case Kind::BuiltinImmutable:
      return "builtin_immutable";
  }
  return "registry";
}

std::vector<HarnessDescriptor> builtin_harness_descriptors() {
  std::vector<HarnessDescriptor> table(3);
  HarnessDescriptor& claude = table[0];
  claude.id = std::string(kClaudeCodeId);
  claude.provider = "anthropic";
  claude.display_name = "Claude Code";
  claude.abbreviation = "CC";
  claude.is_default = true;
  claude.default_color = "#ea580c";
  claude.default_color_var = "--color-claude";
  claude.cli_binary = "claude";
  claude.skills_user_dir = "~/.claude/skills";
  claude.reads_shared_agents_dir = false;
  claude.factory = AdapterFactory::ClaudeCode;

  HarnessDescriptor& codex = table[1];
  codex.id = std::string(kCodexId);
  codex.provider = "openai";
  codex.display_name = "Codex";
  codex.abbreviation = "CX";
  codex.default_color = "#10a37f";
  codex.default_color_var = "--color-codex";
  codex.cli_binary = "codex";
  codex.skills_user_dir = "~/.codex/skills";
  codex.reads_shared_agents_dir = true;
  codex.factory = AdapterFactory::Codex;

  HarnessDescriptor& gemini = table[2];
  gemini.id = std::string(kGeminiId);
  gemini.provider = "google";
  gemini.display_name = "Gemini";
  gemini.abbreviation = "GM";
  gemini.default_color = "#4285f4";
  gemini.default_color_var = "--color-gemini";
  gemini.cli_binary = "gemini";
  gemini.cli_args = {"--acp", "--skip-trust"};
  gemini.cli_env = {{"GEMINI_CLI_TRUST_WORKSPACE", "true"}};
  gemini.skills_user_dir = "~/.gemini/skills";
  gemini.reads_shared_agents_dir = true;
  gemini.factory = AdapterFactory::Acp;
  return table;
}

HarnessRegistry::HarnessRegistry() {
  for (auto& descriptor : builtin_harness_descriptors()) {
    descriptors_.push_back(std::make_shared<const HarnessDescriptor>(std::move(descriptor)));
  }
}

HarnessRegistry& HarnessRegistry::global() {
  // Built once; concurrent first users wait for the one construction.
  static HarnessRegistry registry;
  return registry;
}

void ensure_harness_registry() {
  (void)HarnessRegistry::global();
}

SharedDescriptor HarnessRegistry::get(std::string_view id) const {
  std::shared_lock lock(mutex_);
  for (const auto& descriptor : descriptors_) {
    if (descriptor->id == id) return descriptor;
  }
  return nullptr;
}

std::vector<SharedDescriptor> HarnessRegistry::snapshot() const {
  std::shared_lock lock(mutex_);
  return descriptors_;
}

Result<void, RegistryError> HarnessRegistry::register_dynamic(SharedDescriptor descriptor) {
  if (!descriptor->is_dynamic) {
    return unexpected(
        RegistryError{RegistryError::Kind::AlreadyRegistered,
                      "register_dynamic called with non-dynamic descriptor for id " + descriptor->id});
  }
  std::unique_lock lock(mutex_);
  for (const auto& existing : descriptors_) {
    if (existing->id != descriptor->id) continue;
    return unexpected(RegistryError{
        existing->is_dynamic ? RegistryError::Kind::AlreadyRegistered : RegistryError::Kind::BuiltinCollision,
        descriptor->id});
  }
  descriptors_.push_back(std::move(descriptor));
  return {};
}

Result<void, RegistryError> HarnessRegistry::refresh_dynamic(std::string_view id,
                                                             SharedDescriptor descriptor) {
  if (!descriptor->is_dynamic || descriptor->id != id) {
    return unexpected(RegistryError{RegistryError::Kind::AlreadyRegistered,
                                    "refresh_dynamic mismatch: id=" + std::string(id) +
                                        " new.id=" + descriptor->id +
                                        " new.is_dynamic=" + (descriptor->is_dynamic ? "true" : "false")});
  }
  std::unique_lock lock(mutex_);
  for (auto& existing : descriptors_) {
    if (existing->id != id) continue;
    if (!existing->is_dynamic)
      return unexpected(RegistryError{RegistryError::Kind::BuiltinImmutable, std::string(id)});
    existing = std::move(descriptor);
    return {};
  }
  return unexpected(RegistryError{RegistryError::Kind::NotFound, std::string(id)});
}

Result<void, RegistryError> HarnessRegistry::unregister_dynamic(std::string_view id) {
  std::unique_lock lock(mutex_);
  auto it =
      std::find_if(descriptors_.begin(), descriptors_.end(), [&](const auto& d) { return d->id == id; });
  if (it == descriptors_.end())
    return unexpected(RegistryError{RegistryError::Kind::NotFound, std::string(id)});
  if (!(*it)->is_dynamic)
    return unexpected(RegistryError{RegistryError::Kind::BuiltinImmutable, std::string(id)});
  descriptors_.erase(it);
  return {};
}

bool HarnessRegistry::is_builtin(std::string_view id) const {
  auto descriptor = get(id);
  return descriptor && !descriptor->is_dynamic;
}

bool HarnessRegistry::is_dynamic(std::string_view id) const {
  auto descriptor = get(id);
  return descriptor && descriptor->is_dynamic;
}

}  // namespace tavrin::adapters

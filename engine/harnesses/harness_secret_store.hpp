#pragma once

// harness-api-keys.json: one API key per harness with the environment
// variable its program expects, by agent id:
// {"<agent id>": {"env_key": "...", "value": "..."}}. Not loaded until first
// used; written owner-only by the key commands.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::harnesses {

/// A stored API key and the variable it goes into.
struct HarnessSecret {
  std::string env_key;
  std::string value;
};

class HarnessSecretStore {
 public:
  explicit HarnessSecretStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  /// The agent's stored key, read under the store lock; none when there is
  /// none or the file cannot be read.
  std::optional<HarnessSecret> get(std::string_view agent_id) const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

}  // namespace tavrin::engine::harnesses

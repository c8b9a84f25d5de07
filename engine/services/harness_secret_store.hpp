#pragma once

// harness-api-keys.json: one API key per harness with the environment
// variable its program expects. Not loaded until first used.

#include <filesystem>

namespace tavrin::engine::services {

class HarnessSecretStore {
 public:
  explicit HarnessSecretStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrin::engine::services

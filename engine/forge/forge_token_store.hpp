#pragma once

// forge-tokens.json with its lock file: forge credentials. Not loaded at construction.

#include <filesystem>

namespace tavrin::engine::forge {

class ForgeTokenStore {
 public:
  ForgeTokenStore(std::filesystem::path path, std::filesystem::path lock_path)
      : path_(std::move(path)), lock_path_(std::move(lock_path)) {}
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path lock_path_;
};

}  // namespace tavrin::engine::forge

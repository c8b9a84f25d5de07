#pragma once

// forge-instances.json: the configured forge instances. Not loaded at construction.

#include <filesystem>

namespace tavrin::engine::forge {

class ForgeInstanceStore {
 public:
  explicit ForgeInstanceStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrin::engine::forge

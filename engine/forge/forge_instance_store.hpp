#pragma once

// forge-instances.json: the configured forge instances. Not loaded at construction.

#include <array>
#include <filesystem>
#include <string_view>

namespace tavrin::engine::forge {

/// The hosts of the two built-in public instances, GitHub then GitLab, which
/// lead every instance list.
inline constexpr std::array<std::string_view, 2> kBuiltinInstanceHosts = {"github.com", "gitlab.com"};

class ForgeInstanceStore {
 public:
  explicit ForgeInstanceStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrin::engine::forge

#pragma once

// A data root of its own for each test, removed afterwards, plus an
// environment guard: no test touches the real home.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "core/tests/support/scoped_env.hpp"

namespace tavrin::testing {

class TempRoot {
 public:
  TempRoot() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrin-cli-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  /// Writes `text` to `relative` under the root, creating folders.
  std::filesystem::path write(const std::string& relative, const std::string& text) const {
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

/// Sets (or unsets) an environment variable for a scope.
using EnvGuard = core::testing::ScopedEnv;

}  // namespace tavrin::testing

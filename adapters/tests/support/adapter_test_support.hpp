#pragma once

// Temporary folders, scoped environment changes and the fake agent program
// for the adapters' tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/tests/support/scoped_env.hpp"

namespace tavrin::adapters::testing {

/// A fresh temporary directory, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

using core::testing::ScopedEnv;

/// tests/fixtures/fake-agent of the source tree.
std::filesystem::path fake_agent();

void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

}  // namespace tavrin::adapters::testing

#pragma once

// A temporary folder of its own for a test, removed afterwards: data roots,
// homes, repositories and scratch files all live in one.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::testing {

/// A fresh folder `<tmp>/<prefix>-XXXXXX` (its canonical path, so paths that
/// programs print compare equal to ours), removed with everything in it when
/// dropped. Throws std::runtime_error when it cannot be made, which fails the
/// test that wanted it before anything is written elsewhere.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tavrin-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path as text.
  std::string str() const { return path_.string(); }
  /// `path() / relative`.
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  /// Writes `text` to `relative` below the folder, creating folders; the file's path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const;
  /// The whole content of `relative` below the folder; empty when it cannot be read.
  std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tavrin::testing

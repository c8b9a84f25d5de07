#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/files.hpp"

namespace tavrin::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern + ": " + std::strerror(errno));
  }
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // A test may have taken the owner's rights away to provoke a failure.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

fs::path TempDir::write(const fs::path& relative, std::string_view text) const {
  fs::path file = path_ / relative;
  write_file(file, text);
  return file;
}

std::string TempDir::read(const fs::path& relative) const {
  return read_file(path_ / relative);
}

}  // namespace tavrin::testing

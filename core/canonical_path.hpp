#pragma once

// The one form in which the engine compares paths of working directories.

#include <filesystem>

namespace tavrin::core {

/// The canonical form of `path`, or, when that fails (the path does not
/// exist), the path made absolute against the current directory with "." and
/// ".." resolved lexically.
std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path);

}  // namespace tavrin::core

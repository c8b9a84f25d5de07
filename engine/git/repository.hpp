#pragma once

// The identity that keys per-repository state, and the per-repository lock
// held around read-modify-writes of a repository's own files.

#include <filesystem>
#include <memory>
#include <mutex>

namespace tavrin::engine::git {

/// The canonical common git directory of the repository that holds `path`, so
/// every worktree of one repository yields the same identity. Falls back to
/// `path` itself outside a repository, and to the uncanonical form when
/// canonicalising fails. Never fails.
std::filesystem::path repository_identity_path(const std::filesystem::path& path);

/// The process-wide mutex of the repository at `path` (keyed by its canonical
/// form, or by `path` as given when that fails). Guards nothing itself; callers
/// hold it around their per-repository work. Never fails.
std::shared_ptr<std::mutex> repository_lock(const std::filesystem::path& path);

/// The canonical form of `path`, or `path` unchanged when it cannot be resolved.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

}  // namespace tavrin::engine::git

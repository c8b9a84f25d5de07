#pragma once

// Tags of a repository: create (lightweight or annotated, on a commit named
// by its id), delete, and push one tag to a remote through the fetch gate.
// Tag names are never trimmed; one with white space is refused.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// "tag [-a -m {message}] {name} {commit}". Errors: "invalid tag name: {}",
/// "invalid commit hash: {}", "annotated tags require a message" (nothing
/// runs), "git tag create failed: {}".
Result<void, GitError> tag_create(const std::filesystem::path& dir, std::string_view name,
                                  std::string_view commit, std::optional<std::string_view> message,
                                  bool annotated);

/// "tag -d {name}". Errors: "invalid tag name: {}", "git tag delete failed: {}".
Result<void, GitError> tag_delete(const std::filesystem::path& dir, std::string_view name);

/// "push {remote} tag {name}" inside the repository's fetch-gate slot.
/// Errors: "invalid remote: {as given}", "invalid tag name: {}", those of
/// `ensure_remote_exists` (before the gate), "git push tag failed: {}".
Result<void, GitError> push_tag(const std::filesystem::path& dir, std::string_view remote,
                                std::string_view name, const std::shared_ptr<FetchGate>& gate);

}  // namespace tavrin::engine::git

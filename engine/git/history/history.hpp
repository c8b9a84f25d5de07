#pragma once

// The commit history of a repository whose git directory has its own name
// (the plugin store's ".plugins-git"), for a whole tree or one folder of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/history/commit_log.hpp"

namespace tavrin::engine::git::history {

/// Commits of the repository at `work_tree`/`git_dir_name`, newest first,
/// skipping `offset` and at most `limit`, limited to `path` (relative, "/"
/// separated) when given. A repository without HEAD or without commits has an
/// empty history. Error: "managed git log failed: {}", or the start error.
Result<std::vector<GitCommit>, GitError> repository_history(const std::filesystem::path& work_tree,
                                                            std::string_view git_dir_name,
                                                            std::optional<std::string_view> path,
                                                            std::uint32_t offset, std::uint32_t limit);

/// The git directory of the plugin store, inside the store's root.
inline constexpr std::string_view kPluginsGitDir = ".plugins-git";

/// The plugin store's history, or that of one owner's folder (resolved by the
/// plugin store). The limit is kept between 1 and 200. Error for a folder
/// outside the store: "resolve history owner under {root}: prefix not found".
Result<std::vector<GitCommit>, GitError> plugin_history(
    const std::filesystem::path& store_root, const std::optional<std::filesystem::path>& owner_folder,
    std::uint32_t offset, std::uint32_t limit);

}  // namespace tavrin::engine::git::history

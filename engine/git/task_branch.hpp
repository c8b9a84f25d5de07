#pragma once

// The branch name for starting work on a task from a task provider when the
// user gives none: the provider's hint, or a readable name from the task's key
// and title.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// The longest derived name, in bytes.
inline constexpr std::size_t kTaskBranchNameLimit = 60;

/// A non-blank `branch_hint` decides alone (checked by
/// `check_task_branch_hint`, its error returned as is). Otherwise "{key}-{title}"
/// becomes lower-case ASCII letters and digits joined by single "-", at most 60
/// bytes, "task" when nothing is left; then checked by `check_branch_name`.
/// Blocking: it may run git.
Result<std::string, GitError> task_branch_name(std::string_view key, std::string_view title,
                                               std::optional<std::string_view> branch_hint);

}  // namespace tavrin::engine::git

#pragma once

// The check of a branch name that a task provider suggests for a task.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// The hint, trimmed, when it is a usable branch name: at most 60 bytes of
/// a-z, 0-9, ".", "_", "/" and "-", a safe ref, and accepted by git. Errors:
/// "invalid branch name {}" (the hint as given, or trimmed for an unsafe ref)
/// and the texts of `check_branch_name`.
Result<std::string, git::GitError> check_task_branch_hint(std::string_view hint);

}  // namespace tavrin::engine::git

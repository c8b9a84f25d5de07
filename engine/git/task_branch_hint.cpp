#include "engine/git/task_branch_hint.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

Result<std::string, git::GitError> check_task_branch_hint(std::string_view hint) {
  std::string_view trimmed = core::trim(hint);
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '/' || c == '-';
  };
  if (trimmed.empty() || trimmed.size() > 60 || !std::all_of(trimmed.begin(), trimmed.end(), allowed)) {
    return unexpected(git::GitError("invalid branch name " + std::string(hint)));
  }
  if (!git::is_safe_user_ref(trimmed))
    return unexpected(git::GitError("invalid branch name " + std::string(trimmed)));
  TAVRIN_TRY(git::check_branch_name(trimmed));
  return std::string(trimmed);
}

}  // namespace tavrin::engine::git

#include "engine/git/task_branch.hpp"

#include "core/text.hpp"
#include "engine/git/code_points.hpp"
#include "engine/git/task_branch_hint.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

Result<std::string, GitError> task_branch_name(std::string_view key, std::string_view title,
                                               std::optional<std::string_view> branch_hint) {
  if (branch_hint && !core::trim(*branch_hint).empty()) {
    return git::check_task_branch_hint(*branch_hint);
  }
  std::string source = std::string(key) + "-" + std::string(title);
  std::string name;
  bool separator = false;
  // Characters, not bytes: a multi-byte character is one separator; invalid
  // bytes count as separators too.
  for (std::size_t at = 0; at < source.size();) {
    auto cp = decode_code_point(source, at);
    char32_t c = cp ? cp->value : 0xFFFD;
    at += cp ? cp->length : 1;
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      separator = true;
      continue;
    }
    if (separator && !name.empty() && name.size() < kTaskBranchNameLimit) name += '-';
    if (name.size() < kTaskBranchNameLimit) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    separator = false;
  }
  while (name.ends_with('-')) name.pop_back();
  if (name.empty()) name = "task";
  if (!is_safe_user_ref(name)) return unexpected(GitError("invalid branch name " + name));
  TAVRIN_TRY(check_branch_name(name));
  return name;
}

}  // namespace tavrin::engine::git

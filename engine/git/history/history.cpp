#include "engine/git/history/history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

Result<std::vector<GitCommit>, GitError> repository_history(const fs::path& work_tree,
                                                            std::string_view git_dir_name,
                                                            std::optional<std::string_view> path,
                                                            std::uint32_t offset, std::uint32_t limit) {
  std::error_code error;
  if (!fs::is_regular_file(work_tree / git_dir_name / "HEAD", error)) return std::vector<GitCommit>();
  Args args = {"log", std::string(kLogPrettyFormat), fmt::format("-n{}", limit), "--decorate=full",
               "--date-order"};
  if (offset != 0) args.push_back(fmt::format("--skip={}", offset));
  if (path) {
    args.push_back("--");
    args.emplace_back(*path);
  }
  auto output = TAVRIN_TRY_VALUE(run_git_separate_dir(work_tree, git_dir_name, args));
  if (!output.success()) {
    std::string err = output.stderr_text();
    if (err.find("does not have any commits yet") != std::string::npos ||
        err.find("bad default revision") != std::string::npos) {
      return std::vector<GitCommit>();
    }
    return unexpected(GitError("managed git log failed: " + std::string(core::trim(err))));
  }
  return parse_log_output(output.stdout_text());
}

Result<std::vector<GitCommit>, GitError> plugin_history(const fs::path& store_root,
                                                        const std::optional<fs::path>& owner_folder,
                                                        std::uint32_t offset, std::uint32_t limit) {
  limit = std::clamp<std::uint32_t>(limit, 1, 200);
  if (!owner_folder) return repository_history(store_root, kPluginsGitDir, std::nullopt, offset, limit);
  if (!path_is_within(*owner_folder, store_root)) {
    return unexpected(GitError(
        fmt::format("{} {}: {}", "resolve history owner under", store_root.string(), "prefix not found")));
  }
  std::string relative = owner_folder->lexically_relative(store_root).generic_string();
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return repository_history(store_root, kPluginsGitDir, relative, offset, limit);
}

}  // namespace tavrin::engine::git::history

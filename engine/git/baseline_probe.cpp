#include "engine/git/baseline_probe.hpp"

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

std::optional<std::string> GitCliBaselineProbe::base_commit(const fs::path& dir) const {
  // "stash create" records index and working tree as a commit without
  // touching the stash list or the files; it prints nothing for a clean tree.
  auto output = git_command().current_dir(dir).args({"stash", "create"}).output();
  if (!output) return std::nullopt;
  if (output->success()) {
    std::string id(core::trim(output->stdout_text()));
    if (!id.empty()) return id;
  }
  return rev_parse_head(dir);
}

std::vector<std::string> GitCliBaselineProbe::untracked_files(const fs::path& dir) const {
  auto text = git_stdout(dir, {"ls-files", "--others", "--exclude-standard"});
  if (!text) return {};
  return trimmed_lines(*text);
}

}  // namespace tavrin::engine::git

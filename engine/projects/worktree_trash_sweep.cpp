#include "engine/projects/worktree_trash_sweep.hpp"

#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread_name.hpp"
#include "engine/git/worktrees/worktree_trash.hpp"
#include "engine/projects/project.hpp"

namespace tavrin::engine::projects {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTrashTarget = "tavrin_engine::worktree_trash";
}  // namespace

void start_worktree_trash_startup_sweep(fs::path projects_dir) {
  try {
    std::thread([projects_dir = std::move(projects_dir)] {
      core::name_this_thread("worktree-trash-sweep");
      sweep_worktree_trash_on_startup(projects_dir);
    }).detach();
  } catch (const std::system_error& e) {
    log::warn(kTrashTarget, "failed to spawn worktree trash startup sweep error={}", e.what());
  }
}

void sweep_worktree_trash_on_startup(const fs::path& projects_dir) {
  auto projects = load_projects_from_dir(projects_dir);
  if (!projects) {
    log::warn(kTrashTarget, "worktree trash startup sweep could not list projects error={}",
              projects.error().display());
    return;
  }
  std::vector<fs::path> repositories;
  repositories.reserve(projects->size());
  for (const ProjectRecord& project : *projects)
    repositories.emplace_back(core::to_utf8_lossy(project.repo_path));
  git::worktrees::sweep_worktree_trash_of_repositories(repositories);
}

}  // namespace tavrin::engine::projects

// The three values a stored work item may lack and the front end always
// receives: the working directory (from the project), the live git branch and
// a preview of the newest user prompt. They are filled in the copy being
// returned or cached, never written to disk.

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/storage/line_file.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/git/command.hpp"
#include "engine/projects/project.hpp"

namespace tavrin::engine {

namespace {

constexpr std::size_t kPreviewScanLines = 20;
constexpr std::size_t kPreviewMaxBytes = 120;
constexpr std::size_t kPreviewCutBytes = 117;
// Enough to keep many git processes in flight without flooding the machine.
constexpr std::size_t kMaxLookupWorkers = 32;

std::string preview_of(std::string_view text) {
  if (text.size() <= kPreviewMaxBytes) return std::string(text);
  return std::string(core::truncate_utf8(text, kPreviewCutBytes)) + "...";
}

// Runs `job(i)` for every i below `count` on up to kMaxLookupWorkers workers:
// the runtime's blocking pool when there is one, else threads of our own.
void parallel_for(core::Runtime* runtime, std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  if (count == 1) {
    job(0);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) job(i);
  };
  const std::size_t workers = std::min(count, kMaxLookupWorkers);
  if (runtime && !runtime->is_shut_down()) {
    std::vector<std::future<void>> done;
    done.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) done.push_back(runtime->submit(worker));
    for (auto& d : done) {
      try {
        d.get();
      } catch (...) {
        worker();  // the pool refused the task: finish what is left here
      }
    }
    return;
  }
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(worker);
}

bool needs_branch(const core::WorkItemFull& item) {
  return !item.branch && !item.working_directory.empty();
}

bool needs_preview(const core::WorkItemFull& item) {
  return !item.current_task && item.session_path().has_value();
}

}  // namespace

std::optional<std::string> live_branch_of(const std::filesystem::path& dir) {
  auto output = git::git_command().current_dir(dir).args({"rev-parse", "--abbrev-ref", "HEAD"}).output();
  if (!output || !output->success()) return std::nullopt;
  std::string text = output->stdout_text();
  std::string_view trimmed = core::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> current_task_preview(const std::filesystem::path& session_log) {
  std::error_code ec;
  if (!std::filesystem::exists(session_log, ec)) return std::nullopt;
  auto page = core::storage::read_jsonl_page(session_log, std::nullopt, kPreviewScanLines);
  if (!page) return std::nullopt;
  for (auto row = page->rows.rbegin(); row != page->rows.rend(); ++row) {
    if (!row->is_object()) continue;
    auto type = row->find("type");
    if (type == row->end() || !type->is_string() || type->get_ref<const std::string&>() != "user") continue;
    auto content = row->find("content");
    if (content == row->end() || !content->is_object()) continue;
    auto text = content->find("text");
    if (text == content->end() || !text->is_string()) continue;
    return preview_of(text->get_ref<const std::string&>());
  }
  return std::nullopt;
}

void AppContext::hydrate_working_directory(core::WorkItemFull& item) const {
  if (!item.working_directory.empty()) return;
  auto project = engine::projects::load_project_by_id(projects_dir, item.project_id);
  if (project) item.working_directory = project->repo_path;
}

void AppContext::hydrate_work_item_git_and_preview(core::WorkItemFull& item) const {
  if (needs_branch(item)) item.branch = live_branch_of(item.working_directory);
  if (needs_preview(item)) item.current_task = current_task_preview(*item.session_path());
}

void AppContext::hydrate_work_item_git_and_preview_async(core::WorkItemFull& item) const {
  if (needs_branch(item)) {
    const std::filesystem::path dir = item.working_directory;
    std::optional<std::string> branch;
    if (runtime_ && !runtime_->is_shut_down()) {
      try {
        branch = runtime_->submit([dir] { return live_branch_of(dir); }).get();
      } catch (...) {
        branch.reset();  // the task failed: the branch stays absent
      }
    } else {
      branch = live_branch_of(dir);
    }
    item.branch = std::move(branch);
  }
  if (needs_preview(item)) item.current_task = current_task_preview(*item.session_path());
}

void AppContext::hydrate_all(std::vector<core::WorkItemFull>& items) const {
  // Working directories first: a project shared by many records is read once.
  std::map<core::Uuid, std::optional<std::string>> project_dirs;
  for (auto& item : items) {
    if (!item.working_directory.empty()) continue;
    auto [it, fresh] = project_dirs.try_emplace(item.project_id);
    if (fresh) {
      auto project = engine::projects::load_project_by_id(projects_dir, item.project_id);
      if (project) it->second = project->repo_path;
    }
    if (it->second) item.working_directory = *it->second;
  }

  // One git process per distinct directory, and the previews, all fanned out.
  std::map<std::string, std::optional<std::string>> branches;
  for (const auto& item : items) {
    if (needs_branch(item)) branches.try_emplace(item.working_directory);
  }
  std::vector<std::pair<const std::string, std::optional<std::string>>*> dirs;
  for (auto& entry : branches) dirs.push_back(&entry);
  std::vector<core::WorkItemFull*> previews;
  for (auto& item : items) {
    if (needs_preview(item)) previews.push_back(&item);
  }
  parallel_for(runtime_, dirs.size() + previews.size(), [&](std::size_t i) {
    if (i < dirs.size()) {
      dirs[i]->second = live_branch_of(dirs[i]->first);
    } else {
      core::WorkItemFull& item = *previews[i - dirs.size()];
      item.current_task = current_task_preview(*item.session_path());
    }
  });
  for (auto& item : items) {
    if (needs_branch(item)) item.branch = branches[item.working_directory];
  }
}

}  // namespace tavrin::engine

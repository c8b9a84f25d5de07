#include "cli/daemon/cli_host_ops.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <future>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/io_error.hpp"
#include "core/record.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "engine/git/branches.hpp"
#include "engine/git/clone.hpp"
#include "engine/git/commit_actions.hpp"
#include "engine/git/commit_staged.hpp"
#include "engine/git/conflicts.hpp"
#include "engine/git/directory_listing.hpp"
#include "engine/git/history/branch_changes.hpp"
#include "engine/git/history/commit_show.hpp"
#include "engine/git/history/diff_contents.hpp"
#include "engine/git/history/history_log.hpp"
#include "engine/git/history/hunks.hpp"
#include "engine/git/history/ref_diff.hpp"
#include "engine/git/merge.hpp"
#include "engine/git/operation_frame.hpp"
#include "engine/git/rebase.hpp"
#include "engine/git/remotes.hpp"
#include "engine/git/staging.hpp"
#include "engine/git/stash.hpp"
#include "engine/git/status.hpp"
#include "engine/git/stopped_operation.hpp"
#include "engine/git/tags.hpp"
#include "engine/git/timed_run.hpp"
#include "engine/git/worktrees/worktree_add.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;
using Outcome = engine::host_ops::HostOpResult;

namespace {

// A record's own JSON form as a value with sorted keys; null when it cannot be converted.
template <class T>
nlohmann::json to_value(const T& record) {
  try {
    return nlohmann::json::parse(core::write_json(record));
  } catch (const std::exception&) {
    return nullptr;
  }
}

Outcome with_data(nlohmann::json value) {
  return std::optional<core::JsonValue>(core::JsonValue(std::move(value)));
}
Outcome no_data() {
  return std::optional<core::JsonValue>();
}

// One engine git operation on the blocking pool, its record converted.
template <class F>
Outcome data_of(core::Runtime& runtime, F operation) {
  auto result = git::run_git_operation(runtime, std::move(operation));
  if (!result) return unexpected(std::move(result.error().message));
  return with_data(to_value(*result));
}

// One engine git operation that answers without data.
template <class F>
Outcome done(core::Runtime& runtime, F operation) {
  auto result = git::run_git_operation(runtime, std::move(operation));
  if (!result) return unexpected(std::move(result.error().message));
  return no_data();
}

// A job of our own on the blocking pool; a job that never completed is
// "Task join error: ...".
template <class F>
Result<std::invoke_result_t<F&>, std::string> blocking_job(core::Runtime& runtime, F job) {
  const auto id = git::next_task_id();
  auto future = runtime.submit(std::move(job));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return unexpected(git::task_cancelled_error(id).message);
  } catch (...) {
    return unexpected(git::task_failed_error(id, std::current_exception()).message);
  }
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

Result<std::string, std::string> create_folder_job(const std::string& path,
                                                   const std::optional<std::filesystem::path>& home) {
  if (path.empty()) return unexpected(std::string("A folder path is required"));
  const auto expanded = git::expand_tilde(path, home);
  const std::string text = expanded.string();
  if (core::to_utf8_lossy(text) != text) return unexpected(std::string("Path is not valid UTF-8"));
  if (!text.starts_with('/')) return unexpected("Folder path must be absolute: " + text);
  std::error_code error;
  if (std::filesystem::symlink_status(expanded, error).type() != std::filesystem::file_type::not_found &&
      !error)
    return unexpected("A file or folder already exists at " + text);
  const auto parent = expanded.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, error))
    return unexpected("Parent folder does not exist: " + parent.string());
  if (::mkdir(expanded.c_str(), 0777) != 0) {
    const int failure = errno;
    if (failure == EEXIST) return unexpected("A file or folder already exists at " + text);
    if (failure == ENOENT)
      return unexpected("Parent folder does not exist: " + (parent.empty() ? text : parent.string()));
    return unexpected("Failed to create folder " + text + ": " + core::os_error_text(failure));
  }
  return text;
}

Outcome CliHostOps::request_git_status(std::string working_dir) {
  return data_of(*runtime_, [dir = std::move(working_dir)] { return git::compute_git_status(dir); });
}

Outcome CliHostOps::git_stage_files(std::string working_dir, std::vector<std::string> files) {
  return done(*runtime_, [dir = std::move(working_dir), files = std::move(files)] {
    return git::stage_files(dir, files);
  });
}

Outcome CliHostOps::git_commit(std::string working_dir, std::string message, std::vector<std::string> files,
                               bool amend) {
  // Without files and amend the daemon commits what is staged, message untrimmed.
  if (files.empty() && !amend) {
    if (core::trim(message).empty()) return unexpected(std::string("Commit message cannot be empty"));
    return data_of(*runtime_, [dir = std::move(working_dir), message = std::move(message)] {
      return git::commit_staged(dir, message);
    });
  }
  return data_of(*runtime_,
                 [dir = std::move(working_dir), message = std::move(message), files = std::move(files),
                  amend] { return git::commit(dir, message, files, amend); });
}

Outcome CliHostOps::git_branches(std::string working_dir) {
  return data_of(*runtime_, [dir = std::move(working_dir)] { return git::list_local_branches(dir); });
}

Outcome CliHostOps::git_branches_all(std::string working_dir) {
  return data_of(*runtime_, [dir = std::move(working_dir)] { return git::list_branches_all(dir); });
}

Outcome CliHostOps::git_file_diff(std::string working_dir, std::string file_path, bool staged) {
  return data_of(*runtime_, [dir = std::move(working_dir), file = std::move(file_path), staged] {
    return git::history::file_diff(dir, file, staged);
  });
}

Outcome CliHostOps::git_apply_hunk(std::string working_dir, std::string file_path, std::string hunk_raw,
                                   std::string mode) {
  return done(*runtime_,
              [dir = std::move(working_dir), file = std::move(file_path), hunk = std::move(hunk_raw),
               mode = std::move(mode)] { return git::history::apply_hunk(dir, file, hunk, mode); });
}

Outcome CliHostOps::git_merge_base(std::string working_dir, std::string ref_a, std::string ref_b) {
  return data_of(*runtime_, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b)] {
    return git::history::count_ahead_behind(dir, a, b);
  });
}

Outcome CliHostOps::git_worktree_add(std::string working_dir, std::string path, std::string branch,
                                     bool new_branch, std::optional<std::string> base_ref, bool force) {
  git::worktrees::AddWorktreeRequest request;
  request.repo_path = std::move(working_dir);
  request.worktree_path = std::move(path);
  request.branch = std::move(branch);
  request.new_branch = new_branch;
  request.base_ref = std::move(base_ref);
  request.force = force;
  auto outcome =
      data_of(*runtime_, [request = std::move(request)] { return git::worktrees::add_worktree(request); });
  // Every key but the pull request's is present, null where the worktree has no value.
  if (outcome && *outcome && (*outcome)->get().is_object()) {
    auto& info = (*outcome)->get();
    for (const char* key : {"head", "branch", "locked_reason", "prunable_reason", "base_ref"}) {
      if (!info.contains(key)) info[key] = nullptr;
    }
  }
  return outcome;
}

Outcome CliHostOps::git_merge_abort(std::string working_dir) {
  return done(*runtime_, [dir = std::move(working_dir)] { return git::merge_abort(dir); });
}

Outcome CliHostOps::git_merge_local(std::string working_dir, std::string source_branch,
                                    std::string expected_dest_branch, std::string expected_dest_head,
                                    std::string expected_source_head) {
  return data_of(*runtime_,
                 [dir = std::move(working_dir), source = std::move(source_branch),
                  dest = std::move(expected_dest_branch), dest_head = std::move(expected_dest_head),
                  source_head = std::move(expected_source_head)] {
                   return git::merge_local(dir, source, dest, dest_head, source_head);
                 });
}

Outcome CliHostOps::git_rebase(std::string working_dir, std::string onto, bool autostash) {
  return data_of(*runtime_, [dir = std::move(working_dir), onto = std::move(onto), autostash] {
    return git::rebase(dir, onto, autostash);
  });
}

Outcome CliHostOps::git_rebase_abort(std::string working_dir) {
  return done(*runtime_, [dir = std::move(working_dir)] { return git::rebase_abort(dir); });
}

Outcome CliHostOps::git_rebase_skip(std::string working_dir) {
  return done(*runtime_, [dir = std::move(working_dir)] { return git::rebase_skip(dir); });
}

Outcome CliHostOps::git_checkout_side(std::string working_dir, std::vector<std::string> files,
                                      std::string side) {
  return done(*runtime_, [dir = std::move(working_dir), files = std::move(files), side = std::move(side)] {
    return git::checkout_side(dir, files, side);
  });
}

Outcome CliHostOps::git_stash_push(std::string working_dir, std::optional<std::string> message,
                                   bool include_untracked) {
  return done(*runtime_, [dir = std::move(working_dir), message = std::move(message), include_untracked] {
    return git::stash_push(dir, view(message), include_untracked);
  });
}

Outcome CliHostOps::git_stash_list(std::string working_dir) {
  return data_of(*runtime_, [dir = std::move(working_dir)] { return git::stash_list(dir); });
}

Outcome CliHostOps::git_stash_show(std::string working_dir, std::uint64_t index) {
  return data_of(*runtime_, [dir = std::move(working_dir), index] { return git::stash_show(dir, index); });
}

Outcome CliHostOps::git_stash_pop(std::string working_dir, std::uint64_t index) {
  return done(*runtime_, [dir = std::move(working_dir), index] { return git::stash_pop(dir, index); });
}

Outcome CliHostOps::git_stash_apply(std::string working_dir, std::uint64_t index) {
  return done(*runtime_, [dir = std::move(working_dir), index] { return git::stash_apply(dir, index); });
}

Outcome CliHostOps::git_stash_drop(std::string working_dir, std::uint64_t index) {
  return done(*runtime_, [dir = std::move(working_dir), index] { return git::stash_drop(dir, index); });
}

Outcome CliHostOps::git_commit_show(std::string working_dir, std::string hash) {
  return data_of(*runtime_, [dir = std::move(working_dir), hash = std::move(hash)] {
    return git::history::commit_show(dir, hash);
  });
}

Outcome CliHostOps::git_remote_list(std::string working_dir) {
  return data_of(*runtime_, [dir = std::move(working_dir)] { return git::remote_list(dir); });
}

Outcome CliHostOps::git_remote_add(std::string working_dir, std::string name, std::string url) {
  return done(*runtime_, [dir = std::move(working_dir), name = std::move(name), url = std::move(url)] {
    return git::remote_add(dir, name, url);
  });
}

Outcome CliHostOps::git_branch_create(std::string working_dir, std::string name,
                                      std::optional<std::string> start_point, bool checkout) {
  return done(*runtime_,
              [dir = std::move(working_dir), name = std::move(name), start = std::move(start_point),
               checkout] { return git::history::branch_create(dir, name, view(start), checkout); });
}

Outcome CliHostOps::git_branch_rename(std::string working_dir, std::optional<std::string> old_name,
                                      std::string new_name) {
  return done(*runtime_,
              [dir = std::move(working_dir), old_name = std::move(old_name), new_name = std::move(new_name)] {
                return git::history::branch_rename(dir, new_name, view(old_name));
              });
}

Outcome CliHostOps::git_branch_delete(std::string working_dir, std::string name, bool force) {
  return done(*runtime_, [dir = std::move(working_dir), name = std::move(name), force] {
    return git::history::delete_branch(dir, name, force);
  });
}

Outcome CliHostOps::git_reset_to(std::string working_dir, std::string hash, std::string mode) {
  git::ResetMode reset_mode;
  if (mode == "soft") {
    reset_mode = git::ResetMode::Soft;
  } else if (mode == "mixed") {
    reset_mode = git::ResetMode::Mixed;
  } else if (mode == "hard") {
    reset_mode = git::ResetMode::Hard;
  } else {
    return unexpected("invalid reset mode: " + mode);
  }
  return done(*runtime_, [dir = std::move(working_dir), hash = std::move(hash), reset_mode] {
    return git::reset_to(dir, hash, reset_mode);
  });
}

Outcome CliHostOps::git_cherry_pick(std::string working_dir, std::string hash) {
  return data_of(*runtime_, [dir = std::move(working_dir), hash = std::move(hash)] {
    return git::cherry_pick(dir, hash);
  });
}

Outcome CliHostOps::git_revert(std::string working_dir, std::string hash,
                               std::optional<std::uint32_t> mainline) {
  return data_of(*runtime_, [dir = std::move(working_dir), hash = std::move(hash), mainline] {
    return git::revert(dir, hash, mainline);
  });
}

Outcome CliHostOps::git_tag_create(std::string working_dir, std::string name, std::string hash,
                                   std::optional<std::string> message, bool annotated) {
  return done(*runtime_, [dir = std::move(working_dir), name = std::move(name), hash = std::move(hash),
                          message = std::move(message),
                          annotated] { return git::tag_create(dir, name, hash, view(message), annotated); });
}

Outcome CliHostOps::git_tag_delete(std::string working_dir, std::string name) {
  return done(*runtime_,
              [dir = std::move(working_dir), name = std::move(name)] { return git::tag_delete(dir, name); });
}

Outcome CliHostOps::git_push_tag(std::string working_dir, std::string remote, std::string name) {
  return done(*runtime_, [dir = std::move(working_dir), remote = std::move(remote), name = std::move(name)] {
    return git::push_tag(dir, remote, name);
  });
}

Outcome CliHostOps::git_file_log(std::string working_dir, std::string file_path, std::uint32_t skip,
                                 std::uint32_t limit) {
  return data_of(*runtime_, [dir = std::move(working_dir), file = std::move(file_path), skip, limit] {
    return git::history::file_log(dir, file, skip, limit);
  });
}

Outcome CliHostOps::git_check_cli() {
  return data_of(*runtime_, [] { return git::check_cli(); });
}

Outcome CliHostOps::browse_directory(std::string path, bool show_hidden) {
  auto listed = blocking_job(
      *runtime_, [path = std::move(path), show_hidden] { return git::list_directory(path, show_hidden); });
  if (!listed) return unexpected(std::move(listed.error()));
  if (!*listed) return unexpected(std::move(listed->error().message));
  try {
    return with_data(nlohmann::json::parse(core::write_json(**listed)));
  } catch (const std::exception& error) {
    return unexpected(std::string("Serialize error: ") + error.what());
  }
}

Outcome CliHostOps::create_directory(std::string path) {
  auto created =
      blocking_job(*runtime_, [path = std::move(path)] { return create_folder_job(path, core::home_dir()); });
  if (!created) return unexpected(std::move(created.error()));
  if (!*created) return unexpected(std::move(created->error()));
  return with_data(nlohmann::json{{"path", **created}});
}

}  // namespace tavrin::cli::daemon

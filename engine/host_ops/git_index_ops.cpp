#include "engine/host_ops/git_index_ops.hpp"

#include "core/text.hpp"
#include "engine/git/commit_staged.hpp"
#include "engine/git/history/diff_contents.hpp"
#include "engine/git/history/hunks.hpp"
#include "engine/git/staging.hpp"
#include "engine/git/status.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult request_git_status(core::Runtime& runtime, std::string working_dir) {
  return git_record(runtime, [dir = std::move(working_dir)] { return git::compute_git_status(dir); });
}

HostOpResult git_stage_files(core::Runtime& runtime, std::string working_dir,
                             std::vector<std::string> files) {
  return git_done(runtime, [dir = std::move(working_dir), files = std::move(files)] {
    return git::stage_files(dir, files);
  });
}

HostOpResult git_unstage_files(core::Runtime& runtime, std::string working_dir,
                               std::vector<std::string> files) {
  return git_done(runtime, [dir = std::move(working_dir), files = std::move(files)] {
    return git::unstage_files(dir, files);
  });
}

HostOpResult git_discard_files(core::Runtime& runtime, std::string working_dir,
                               std::vector<std::string> files) {
  return git_done(runtime, [dir = std::move(working_dir), files = std::move(files)] {
    return git::discard_files(dir, files);
  });
}

HostOpResult git_commit(core::Runtime& runtime, std::string working_dir, std::string message,
                        std::vector<std::string> files, bool amend) {
  // Without files and amend the host commits what is staged, message untrimmed.
  if (files.empty() && !amend) {
    if (core::trim(message).empty()) return unexpected(std::string("Commit message cannot be empty"));
    return git_record(runtime, [dir = std::move(working_dir), message = std::move(message)] {
      return git::commit_staged(dir, message);
    });
  }
  return git_record(
      runtime, [dir = std::move(working_dir), message = std::move(message), files = std::move(files), amend] {
        return git::commit(dir, message, files, amend);
      });
}

HostOpResult git_file_diff(core::Runtime& runtime, std::string working_dir, std::string file_path,
                           bool staged) {
  return git_record(runtime, [dir = std::move(working_dir), file = std::move(file_path), staged] {
    return git::history::file_diff(dir, file, staged);
  });
}

HostOpResult git_diff_contents(core::Runtime& runtime, std::string working_dir, std::string file_path,
                               bool staged, std::optional<std::string> base) {
  // Only the exact lowercase "head" compares against the last commit.
  std::optional<git::history::DiffBase> against;
  if (base && *base == "head") against = git::history::DiffBase::Head;
  return git_record(runtime, [dir = std::move(working_dir), file = std::move(file_path), staged, against] {
    return git::history::diff_contents(dir, file, staged, against);
  });
}

HostOpResult git_apply_hunk(core::Runtime& runtime, std::string working_dir, std::string file_path,
                            std::string hunk_raw, std::string mode) {
  return git_done(runtime,
                  [dir = std::move(working_dir), file = std::move(file_path), hunk = std::move(hunk_raw),
                   mode = std::move(mode)] { return git::history::apply_hunk(dir, file, hunk, mode); });
}

}  // namespace tavrin::engine::host_ops

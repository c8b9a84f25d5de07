#pragma once

// The index and working tree of a remote user's change list: the status,
// staging and unstaging, discarding, committing, one file's diff, both sides
// of one file and applying one hunk. Each runs its engine git operation as
// one job on the runtime's blocking pool and passes its error text on unchanged.

#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The working directory's status record.
HostOpResult request_git_status(core::Runtime& runtime, std::string working_dir);
/// Stages `files`; no data.
HostOpResult git_stage_files(core::Runtime& runtime, std::string working_dir, std::vector<std::string> files);
/// Unstages `files`; no data.
HostOpResult git_unstage_files(core::Runtime& runtime, std::string working_dir,
                               std::vector<std::string> files);
/// Discards the working-tree changes of `files`; no data.
HostOpResult git_discard_files(core::Runtime& runtime, std::string working_dir,
                               std::vector<std::string> files);
/// The new commit. Without files and amend commits what is staged, the
/// message untrimmed ("Commit message cannot be empty" for a blank one).
HostOpResult git_commit(core::Runtime& runtime, std::string working_dir, std::string message,
                        std::vector<std::string> files, bool amend);
/// One file's diff, staged or not.
HostOpResult git_file_diff(core::Runtime& runtime, std::string working_dir, std::string file_path,
                           bool staged);
/// Both sides of one file; only `base` exactly "head" compares against the last commit.
HostOpResult git_diff_contents(core::Runtime& runtime, std::string working_dir, std::string file_path,
                               bool staged, std::optional<std::string> base);
/// Applies one hunk in `mode`; no data.
HostOpResult git_apply_hunk(core::Runtime& runtime, std::string working_dir, std::string file_path,
                            std::string hunk_raw, std::string mode);

}  // namespace tavrin::engine::host_ops

#pragma once

// Comparing two refs for a remote review: how far apart they are, the
// changed files, one file's bounded patch and both sides of one file.

#include <string>

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The merge base of the two refs with the ahead and behind counts.
HostOpResult git_merge_base(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                            std::string ref_b);
/// The files that differ between the two refs.
HostOpResult git_diff_refs_files(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                                 std::string ref_b);
/// Both sides of one file at the two refs.
HostOpResult git_diff_refs_contents(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                                    std::string ref_b, std::string file_path);
/// One file's patch between the two refs; an empty patch (never a missing
/// one) when a text file does not differ.
HostOpResult git_diff_refs_patch(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                                 std::string ref_b, std::string file_path);

}  // namespace tavrin::engine::host_ops

#include "engine/host_ops/git_ref_diff_ops.hpp"

#include "engine/git/history/ref_diff.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_merge_base(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                            std::string ref_b) {
  return git_record(runtime, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b)] {
    return git::history::count_ahead_behind(dir, a, b);
  });
}

HostOpResult git_diff_refs_files(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                                 std::string ref_b) {
  return git_record(runtime, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b)] {
    return git::history::diff_refs_files(dir, a, b);
  });
}

HostOpResult git_diff_refs_contents(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                                    std::string ref_b, std::string file_path) {
  return git_record(
      runtime, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b),
                file = std::move(file_path)] { return git::history::diff_refs_contents(dir, a, b, file); });
}

HostOpResult git_diff_refs_patch(core::Runtime& runtime, std::string working_dir, std::string ref_a,
                                 std::string ref_b, std::string file_path) {
  auto patch = git::run_git_operation(
      runtime, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b),
                file = std::move(file_path)] { return git::history::diff_refs_patch(dir, a, b, file); });
  if (!patch) return unexpected(std::move(patch.error().message));
  // Two refs without a difference have an empty patch, not a missing one.
  if (!patch->patch && !patch->binary) patch->patch = std::string();
  return with_value(record_value(*patch));
}

}  // namespace tavrin::engine::host_ops

#include "engine/host_ops/git_merge_ops.hpp"

#include <nlohmann/json.hpp>

#include "engine/git/merge.hpp"
#include "engine/git/rebase.hpp"
#include "engine/git/stopped_operation.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_merge(core::Runtime& runtime, std::string working_dir, std::string branch, bool no_ff) {
  return git_record(runtime, [dir = std::move(working_dir), branch = std::move(branch), no_ff] {
    return git::merge(dir, branch, no_ff);
  });
}

HostOpResult git_merge_abort(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::merge_abort(dir); });
}

HostOpResult git_merge_continue(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::merge_continue(dir); });
}

HostOpResult git_merge_local(core::Runtime& runtime, std::string working_dir, std::string source_branch,
                             std::string expected_dest_branch, std::string expected_dest_head,
                             std::string expected_source_head) {
  return git_record(runtime,
                    [dir = std::move(working_dir), source = std::move(source_branch),
                     dest = std::move(expected_dest_branch), dest_head = std::move(expected_dest_head),
                     source_head = std::move(expected_source_head)] {
                      return git::merge_local(dir, source, dest, dest_head, source_head);
                    });
}

HostOpResult git_merge_preflight(core::Runtime& runtime, std::string working_dir, std::string source_branch,
                                 std::string source_dir) {
  auto preflight = git::run_git_operation(
      runtime, [dir = std::move(working_dir), branch = std::move(source_branch),
                source = std::move(source_dir)] { return git::merge_preflight(dir, branch, source); });
  if (!preflight) return unexpected(std::move(preflight.error().message));
  return with_value(with_null_keys(record_value(*preflight), {"source_state", "source_checked_out_branch",
                                                              "destination_branch", "destination_state"}));
}

HostOpResult git_conflict_contents(core::Runtime& runtime, std::string working_dir, std::string file_path,
                                   std::optional<git::ConflictVersions> original) {
  auto contents = git::run_git_operation(
      runtime, [dir = std::move(working_dir), file = std::move(file_path), original = std::move(original)] {
        return git::conflict_contents(dir, file, original);
      });
  if (!contents) return unexpected(std::move(contents.error().message));
  auto value = record_value(*contents);
  // A side without a version is named null, so the versions can be sent back as they are.
  if (value->is_object() && value->contains("versions"))
    (*value)["versions"] = *with_null_keys(core::JsonValue((*value)["versions"]), {"base", "ours", "theirs"});
  return with_value(std::move(value));
}

HostOpResult git_checkout_side(core::Runtime& runtime, std::string working_dir,
                               std::vector<std::string> files, std::string side) {
  return git_done(runtime, [dir = std::move(working_dir), files = std::move(files), side = std::move(side)] {
    return git::checkout_side(dir, files, side);
  });
}

HostOpResult git_rebase(core::Runtime& runtime, std::string working_dir, std::string onto, bool autostash) {
  return git_record(runtime, [dir = std::move(working_dir), onto = std::move(onto), autostash] {
    return git::rebase(dir, onto, autostash);
  });
}

HostOpResult git_rebase_abort(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::rebase_abort(dir); });
}

HostOpResult git_rebase_skip(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::rebase_skip(dir); });
}

HostOpResult git_rebase_continue(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::rebase_continue(dir); });
}

HostOpResult git_cherry_pick_continue(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::cherry_pick_continue(dir); });
}

HostOpResult git_cherry_pick_abort(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::cherry_pick_abort(dir); });
}

HostOpResult git_cherry_pick_skip(core::Runtime& runtime, std::string working_dir) {
  return git_done(runtime, [dir = std::move(working_dir)] { return git::cherry_pick_skip(dir); });
}

}  // namespace tavrin::engine::host_ops

#include "engine/host_ops/git_branch_ops.hpp"

#include <nlohmann/json.hpp>

#include "engine/git/branch_inventory.hpp"
#include "engine/git/branches.hpp"
#include "engine/git/history/branch_changes.hpp"
#include "engine/git/runners.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_branches(core::Runtime& runtime, std::string working_dir) {
  return git_record(runtime, [dir = std::move(working_dir)] { return git::list_local_branches(dir); });
}

HostOpResult git_branches_all(core::Runtime& runtime, std::string working_dir) {
  return git_record(runtime, [dir = std::move(working_dir)] { return git::list_branches_all(dir); });
}

HostOpResult git_branch_inventory(core::Runtime& runtime, std::string working_dir) {
  return git_record(runtime, [dir = std::move(working_dir)] { return git::branch_inventory(dir); });
}

HostOpResult git_detect_branch(core::Runtime& runtime, std::string working_dir) {
  auto branch =
      git::run_git_operation(runtime, [dir = std::move(working_dir)] { return git::current_branch(dir); });
  if (!branch) return unexpected(std::move(branch.error().message));
  return with_value(*branch ? core::JsonValue(nlohmann::json(**branch)) : core::JsonValue());
}

HostOpResult git_switch_branch(core::Runtime& runtime, std::string working_dir, std::string branch) {
  return git_done(runtime, [dir = std::move(working_dir), branch = std::move(branch)] {
    return git::switch_branch(dir, branch);
  });
}

HostOpResult git_branch_create(core::Runtime& runtime, std::string working_dir, std::string name,
                               std::optional<std::string> start_point, bool checkout) {
  return git_done(
      runtime, [dir = std::move(working_dir), name = std::move(name), start = std::move(start_point),
                checkout] { return git::history::branch_create(dir, name, optional_view(start), checkout); });
}

HostOpResult git_branch_rename(core::Runtime& runtime, std::string working_dir,
                               std::optional<std::string> old_name, std::string new_name) {
  return git_done(runtime, [dir = std::move(working_dir), old_name = std::move(old_name),
                            new_name = std::move(new_name)] {
    return git::history::branch_rename(dir, new_name, optional_view(old_name));
  });
}

HostOpResult git_branch_delete(core::Runtime& runtime, std::string working_dir, std::string name,
                               bool force) {
  return git_done(runtime, [dir = std::move(working_dir), name = std::move(name), force] {
    return git::history::delete_branch(dir, name, force);
  });
}

}  // namespace tavrin::engine::host_ops

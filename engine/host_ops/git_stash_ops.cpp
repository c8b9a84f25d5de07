#include "engine/host_ops/git_stash_ops.hpp"

#include "engine/git/stash.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_stash_push(core::Runtime& runtime, std::string working_dir,
                            std::optional<std::string> message, bool include_untracked) {
  return git_done(runtime, [dir = std::move(working_dir), message = std::move(message), include_untracked] {
    return git::stash_push(dir, optional_view(message), include_untracked);
  });
}

HostOpResult git_stash_list(core::Runtime& runtime, std::string working_dir) {
  return git_record(runtime, [dir = std::move(working_dir)] { return git::stash_list(dir); });
}

HostOpResult git_stash_show(core::Runtime& runtime, std::string working_dir, std::uint64_t index) {
  return git_record(runtime, [dir = std::move(working_dir), index] { return git::stash_show(dir, index); });
}

HostOpResult git_stash_pop(core::Runtime& runtime, std::string working_dir, std::uint64_t index) {
  return git_done(runtime, [dir = std::move(working_dir), index] { return git::stash_pop(dir, index); });
}

HostOpResult git_stash_apply(core::Runtime& runtime, std::string working_dir, std::uint64_t index) {
  return git_done(runtime, [dir = std::move(working_dir), index] { return git::stash_apply(dir, index); });
}

HostOpResult git_stash_drop(core::Runtime& runtime, std::string working_dir, std::uint64_t index) {
  return git_done(runtime, [dir = std::move(working_dir), index] { return git::stash_drop(dir, index); });
}

}  // namespace tavrin::engine::host_ops

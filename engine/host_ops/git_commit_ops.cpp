#include "engine/host_ops/git_commit_ops.hpp"

#include "engine/git/commit_actions.hpp"
#include "engine/git/tags.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_checkout_commit(core::Runtime& runtime, std::string working_dir, std::string hash) {
  return git_done(runtime, [dir = std::move(working_dir), hash = std::move(hash)] {
    return git::checkout_commit(dir, hash);
  });
}

HostOpResult git_reset_to(core::Runtime& runtime, std::string working_dir, std::string hash,
                          std::string mode) {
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
  return git_done(runtime, [dir = std::move(working_dir), hash = std::move(hash), reset_mode] {
    return git::reset_to(dir, hash, reset_mode);
  });
}

HostOpResult git_cherry_pick(core::Runtime& runtime, std::string working_dir, std::string hash) {
  return git_record(runtime, [dir = std::move(working_dir), hash = std::move(hash)] {
    return git::cherry_pick(dir, hash);
  });
}

HostOpResult git_revert(core::Runtime& runtime, std::string working_dir, std::string hash,
                        std::optional<std::uint32_t> mainline) {
  return git_record(runtime, [dir = std::move(working_dir), hash = std::move(hash), mainline] {
    return git::revert(dir, hash, mainline);
  });
}

HostOpResult git_tag_create(core::Runtime& runtime, std::string working_dir, std::string name,
                            std::string hash, std::optional<std::string> message, bool annotated) {
  return git_done(runtime, [dir = std::move(working_dir), name = std::move(name), hash = std::move(hash),
                            message = std::move(message), annotated] {
    return git::tag_create(dir, name, hash, optional_view(message), annotated);
  });
}

HostOpResult git_tag_delete(core::Runtime& runtime, std::string working_dir, std::string name) {
  return git_done(
      runtime, [dir = std::move(working_dir), name = std::move(name)] { return git::tag_delete(dir, name); });
}

}  // namespace tavrin::engine::host_ops

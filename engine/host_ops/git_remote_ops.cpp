#include "engine/host_ops/git_remote_ops.hpp"

#include "engine/git/remotes.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_remote_list(core::Runtime& runtime, std::string working_dir) {
  return git_record(runtime, [dir = std::move(working_dir)] { return git::remote_list(dir); });
}

HostOpResult git_remote_add(core::Runtime& runtime, std::string working_dir, std::string name,
                            std::string url) {
  return git_done(runtime, [dir = std::move(working_dir), name = std::move(name), url = std::move(url)] {
    return git::remote_add(dir, name, url);
  });
}

HostOpResult git_remote_remove(core::Runtime& runtime, std::string working_dir, std::string name) {
  return git_done(runtime, [dir = std::move(working_dir), name = std::move(name)] {
    return git::remote_remove(dir, name);
  });
}

HostOpResult git_remote_rename(core::Runtime& runtime, std::string working_dir, std::string old_name,
                               std::string new_name) {
  return git_done(runtime,
                  [dir = std::move(working_dir), old_name = std::move(old_name),
                   new_name = std::move(new_name)] { return git::remote_rename(dir, old_name, new_name); });
}

HostOpResult git_remote_set_url(core::Runtime& runtime, std::string working_dir, std::string name,
                                std::string url) {
  return git_done(runtime, [dir = std::move(working_dir), name = std::move(name), url = std::move(url)] {
    return git::remote_set_url(dir, name, url);
  });
}

}  // namespace tavrin::engine::host_ops

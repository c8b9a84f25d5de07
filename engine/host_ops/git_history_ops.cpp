#include "engine/host_ops/git_history_ops.hpp"

#include "engine/git/history/commit_show.hpp"
#include "engine/git/history/history_log.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_log(core::Runtime& runtime, std::string working_dir, std::optional<std::string> ref_name,
                     bool include_all_branches, std::uint32_t skip, std::uint32_t limit,
                     std::optional<std::string> search) {
  git::history::LogRequest request;
  request.working_dir = std::move(working_dir);
  request.ref_name = std::move(ref_name);
  request.include_all_branches = include_all_branches;
  request.skip = skip;
  request.limit = limit;
  request.search = std::move(search);
  return git_record(runtime, [request = std::move(request)] { return git::history::log_commits(request); });
}

HostOpResult git_commit_show(core::Runtime& runtime, std::string working_dir, std::string hash) {
  return git_record(runtime, [dir = std::move(working_dir), hash = std::move(hash)] {
    return git::history::commit_show(dir, hash);
  });
}

HostOpResult git_file_log(core::Runtime& runtime, std::string working_dir, std::string file_path,
                          std::uint32_t skip, std::uint32_t limit) {
  return git_record(runtime, [dir = std::move(working_dir), file = std::move(file_path), skip, limit] {
    return git::history::file_log(dir, file, skip, limit);
  });
}

}  // namespace tavrin::engine::host_ops

#include "engine/host_ops/git_cli_ops.hpp"

#include "engine/git/timed_run.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_check_cli(core::Runtime& runtime) {
  return git_record(runtime, [] { return git::check_cli(); });
}

}  // namespace tavrin::engine::host_ops

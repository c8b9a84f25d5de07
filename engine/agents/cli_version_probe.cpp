#include "engine/agents/cli_version_probe.hpp"

#include <exception>

#include "core/text.hpp"

namespace tavrin::engine::agents {

namespace {

std::string run_error_text(const core::RunError& error) {
  switch (error.kind) {
    case core::RunError::Kind::SpawnFailed:
      return "CLI version probe failed to spawn: " + error.os_text;
    case core::RunError::Kind::TimedOut:
      return "CLI version probe timed out";
    case core::RunError::Kind::WaitFailed:
      return "CLI version probe wait failed: " + error.os_text;
    case core::RunError::Kind::ReadFailed:
      return "CLI version " + error.which + " read failed: " + error.os_text;
    case core::RunError::Kind::PipeRemainedOpen:
      return "CLI version " + error.which + " pipe remained open after child exit";
  }
  return error.message;
}

}  // namespace

Result<std::string, std::string> probe_cli_version(const std::string& path, core::RunLimits limits) {
  try {
    core::SpawnOptions options(path, {"--version"});
    auto run = core::run_with_limit(options, limits);
    if (!run) return unexpected(run_error_text(run.error()));
    if (!run->status.success()) return unexpected(std::string("CLI version probe exited unsuccessfully"));
    return std::string(core::trim(core::to_utf8_lossy(run->out)));
  } catch (const std::exception& error) {
    return unexpected(std::string("CLI version probe task failed: ") + error.what());
  }
}

}  // namespace tavrin::engine::agents

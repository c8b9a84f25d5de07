// The host's files for a remote file browser and the agent list: previews and
// whole-file reads on the blocking pool, the agent list on the caller's thread.

#include <exception>

#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/agents/agent_listing.hpp"
#include "engine/agents/canonical_agent_list.hpp"
#include "engine/host/file_preview.hpp"

namespace tavrin::cli::daemon {

namespace {

// The record as a reply; "Serialize error: {}" when it cannot be converted.
template <class T>
Outcome serialized(const T& record) {
  auto value = core::parse_json_value(core::write_json(record));
  if (!value) return unexpected("Serialize error: " + value.error().display());
  return with_value(core::JsonValue(std::move(*value)));
}

template <class F>
Outcome file_read(core::Runtime& runtime, F read) {
  auto done = pool_job(runtime, std::move(read));
  if (!done) return unexpected(std::move(done.error()));
  if (!*done) return unexpected(std::move(done->error()));
  return serialized(**done);
}

}  // namespace

Outcome CliHostOps::read_file_preview(std::string path) {
  return file_read(*runtime_, [path = std::move(path)] { return engine::host::read_file_preview(path); });
}

Outcome CliHostOps::read_file_content(std::string path) {
  return file_read(*runtime_, [path = std::move(path)] { return engine::host::read_file_content(path); });
}

Outcome CliHostOps::get_agents(std::filesystem::path storage_dir) {
  if (!harnesses_) return unexpected(std::string("The agent list is not available in this host"));
  auto agents = engine::agents::get_agents(storage_dir, *harnesses_);
  if (!agents) return unexpected(std::move(agents.error()));
  try {
    auto list = nlohmann::json::array();
    for (const auto& agent : *agents) list.push_back(engine::agents::agent_config_value(agent));
    return with_value(core::JsonValue(std::move(list)));
  } catch (const std::exception& error) {
    return unexpected(std::string("Serialize error: ") + error.what());
  }
}

}  // namespace tavrin::cli::daemon

#include "engine/host_ops/file_reads.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "engine/agents/agent_listing.hpp"
#include "engine/agents/canonical_agent_list.hpp"
#include "engine/host/file_preview.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

namespace {

// The record as a reply; "Serialize error: {}" when it cannot be converted.
template <class T>
HostOpResult serialized(const T& record) {
  auto value = core::parse_json_value(core::write_json(record));
  if (!value) return unexpected("Serialize error: " + value.error().display());
  return with_value(core::JsonValue(std::move(*value)));
}

template <class F>
HostOpResult file_read(core::Runtime& runtime, F read) {
  auto done = pool_job(runtime, std::move(read));
  if (!done) return unexpected(std::move(done.error()));
  if (!*done) return unexpected(std::move(done->error()));
  return serialized(**done);
}

}  // namespace

HostOpResult read_file_preview(core::Runtime& runtime, std::string path) {
  return file_read(runtime, [path = std::move(path)] { return host::read_file_preview(path); });
}

HostOpResult read_file_content(core::Runtime& runtime, std::string path) {
  return file_read(runtime, [path = std::move(path)] { return host::read_file_content(path); });
}

HostOpResult get_agents(const std::filesystem::path& storage_dir,
                        const adapters::HarnessRegistry* harnesses) {
  if (!harnesses) return unexpected(std::string("The agent list is not available in this host"));
  auto listed = agents::get_agents(storage_dir, *harnesses);
  if (!listed) return unexpected(std::move(listed.error()));
  try {
    auto list = nlohmann::json::array();
    for (const auto& agent : *listed) list.push_back(agents::agent_config_value(agent));
    return with_value(core::JsonValue(std::move(list)));
  } catch (const std::exception& error) {
    return unexpected(std::string("Serialize error: ") + error.what());
  }
}

}  // namespace tavrin::engine::host_ops

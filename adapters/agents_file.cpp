#include "adapters/agents_file.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace tavrin::adapters {

namespace {

Result<AgentsFile, std::string> read_existing(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return unexpected("Failed to read agents file: " + text.error().reason);
  if (!core::is_valid_utf8(*text)) {
    return unexpected("Failed to read agents file: " + path.string() +
                      ": stream did not contain valid UTF-8");
  }
  auto file = core::read_yaml<AgentsFile>(*text);
  if (!file) return unexpected("Failed to parse agents file: " + file.error().display());
  return std::move(*file);
}

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

// Appends the default entry of every harness the list lacks; returns how many.
std::size_t merge_defaults(AgentsFile& file, const HarnessRegistry& registry) {
  std::size_t appended = 0;
  for (const auto& descriptor : registry.snapshot()) {
    if (find_agent_entry(file.agents, descriptor->id)) continue;
    file.agents.push_back(default_agent_config(*descriptor));
    ++appended;
  }
  return appended;
}

}  // namespace

AgentConfig default_agent_config(const HarnessDescriptor& descriptor) {
  AgentConfig entry;
  entry.id = descriptor.id;
  entry.name = descriptor.display_name;
  entry.provider = descriptor.provider;
  entry.model = descriptor.default_model.value_or("");
  entry.enabled = true;
  entry.validated = false;
  entry.color = descriptor.default_color;
  entry.tool_permissions = ToolPermissionSet::fresh();
  return entry;
}

AgentsFile default_agents_file(const HarnessRegistry& registry) {
  AgentsFile file;
  file.schema_version = 1;
  merge_defaults(file, registry);
  return file;
}

Result<AgentsFile, std::string> load_agents_file(const std::filesystem::path& path,
                                                 const HarnessRegistry& registry) {
  if (!metadata_readable(path)) return default_agents_file(registry);
  auto file = read_existing(path);
  if (!file) return file;
  merge_defaults(*file, registry);
  return file;
}

Result<AgentsFile, std::string> read_or_create_agents_file(const std::filesystem::path& path,
                                                           const HarnessRegistry& registry) {
  if (!metadata_readable(path)) {
    AgentsFile file = default_agents_file(registry);
    TAVRIN_TRY(save_agents_file(path, file));
    return file;
  }
  auto file = read_existing(path);
  if (!file) return file;
  if (merge_defaults(*file, registry) > 0) TAVRIN_TRY(save_agents_file(path, *file));
  return file;
}

Result<void, std::string> save_agents_file(const std::filesystem::path& path, const AgentsFile& file) {
  std::string text;
  try {
    text = core::write_yaml(file);
  } catch (const std::exception& error) {
    return unexpected(std::string("Failed to serialize agents file: ") + error.what());
  }
  auto written = core::atomic_write(path, text);
  if (!written) return unexpected("Failed to write agents file: " + written.error().reason);
  return {};
}

const AgentConfig* find_agent_entry(const std::vector<AgentConfig>& agents, std::string_view id) {
  for (const auto& entry : agents) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

AgentConfig* find_agent_entry(std::vector<AgentConfig>& agents, std::string_view id) {
  for (auto& entry : agents) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace tavrin::adapters

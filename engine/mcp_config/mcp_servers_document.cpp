#include "engine/mcp_config/mcp_servers_document.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/log.hpp"

namespace tavrin::engine::mcp_config {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_config";

std::string_view trim_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

// True when `cwd` names the record's plugin root (trailing separators aside,
// compared component by component).
bool is_plugin_root(const StdioTransport& stdio, const std::string& cwd) {
  auto it = stdio.env.find("PLUGIN_ROOT");
  if (it == stdio.env.end()) return false;
  return std::filesystem::path(trim_trailing_separators(cwd)) ==
         std::filesystem::path(trim_trailing_separators(it->second));
}

nlohmann::ordered_json string_map(const std::map<std::string, std::string>& map) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

nlohmann::ordered_json entry_json(const McpServerEntry& entry) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (const auto* stdio = std::get_if<McpServerEntry::Stdio>(&entry.form)) {
    object["command"] = stdio->command;
    object["args"] = stdio->args;
    if (!stdio->env.empty()) object["env"] = string_map(stdio->env);
    if (stdio->timeout) object["timeout"] = *stdio->timeout;
  } else {
    const auto& remote = std::get<McpServerEntry::Remote>(entry.form);
    object["type"] = remote.type;
    object["url"] = remote.url;
    if (!remote.headers.empty()) object["headers"] = string_map(remote.headers);
  }
  return object;
}

}  // namespace

std::vector<std::pair<std::string, McpServerEntry>> mcp_entries_from_servers(
    const std::vector<AssistantMcpServer>& servers) {
  std::vector<std::pair<std::string, McpServerEntry>> entries;
  for (const auto& server : servers) {
    if (!server.enabled) continue;
    if (server.name == kReservedServerName) {
      log::warn(kLogTarget, "skipping reserved MCP entry name 'tavrin' in extras (defense-in-depth)");
      continue;
    }
    if (const auto* stdio = std::get_if<StdioTransport>(&server.transport)) {
      if (stdio->cwd && !is_plugin_root(*stdio, *stdio->cwd)) {
        log::warn(
            kLogTarget,
            "MCP server {} declares cwd {} but Claude's .mcp.json has no cwd key; the server will start in "
            "Claude's own working directory",
            server.name, *stdio->cwd);
      }
      entries.emplace_back(
          server.name, McpServerEntry{McpServerEntry::Stdio{stdio->command, stdio->args, stdio->env, {}}});
    } else if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
      entries.emplace_back(server.name,
                           McpServerEntry{McpServerEntry::Remote{"http", http->url, http->headers}});
    } else {
      const auto& sse = std::get<SseTransport>(server.transport);
      entries.emplace_back(server.name, McpServerEntry{McpServerEntry::Remote{"sse", sse.url, sse.headers}});
    }
  }
  return entries;
}

Result<std::string, std::string> serialize_mcp_servers(const std::map<std::string, McpServerEntry>& servers) {
  nlohmann::ordered_json by_name = nlohmann::ordered_json::object();
  for (const auto& [name, entry] : servers) by_name[name] = entry_json(entry);
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["mcpServers"] = std::move(by_name);
  try {
    return document.dump(2);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

std::filesystem::path mcp_spawn_config_path(const std::filesystem::path& dir, std::string_view id) {
  return dir / "mcp-spawn" / fmt::format("{}.json", id);
}

Result<void, std::string> write_mcp_spawn_config(
    const std::filesystem::path& path, const std::filesystem::path& program,
    const std::vector<std::string>& args, const std::optional<std::pair<std::string, std::string>>& env,
    const std::vector<AssistantMcpServer>& servers) {
  // The folder is created 0700 (the umask can only narrow it) and narrowed
  // again when it already existed, before anything secret is written into it.
  const auto parent = path.parent_path();
  std::error_code error;
  if (parent.has_parent_path()) std::filesystem::create_directories(parent.parent_path(), error);
  if (!error && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
  }
  if (!error && ::chmod(parent.c_str(), 0700) != 0) error = std::error_code(errno, std::generic_category());
  if (error) return unexpected(fmt::format("Failed to create MCP config parent dir: {}", error.message()));

  std::map<std::string, McpServerEntry> entries;
  McpServerEntry::Stdio own{program.string(), args, {}, kSidecarTimeoutMs};
  if (env) own.env.emplace(env->first, env->second);
  entries.insert_or_assign(std::string(kReservedServerName), McpServerEntry{std::move(own)});
  for (auto& [name, entry] : mcp_entries_from_servers(servers)) {
    if (name == kReservedServerName) continue;
    entries.insert_or_assign(name, std::move(entry));
  }
  auto text = serialize_mcp_servers(entries);
  if (!text) return unexpected(fmt::format("Failed to serialize MCP config: {}", text.error()));
  if (auto written = core::write_owner_only(path, *text); !written) {
    return unexpected(fmt::format("Failed to write MCP config: {}", written.error().display()));
  }
  return {};
}

void delete_mcp_spawn_config(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    log::warn(kLogTarget, "failed to delete MCP spawn config {}: {}", path.string(), error.message());
  }
}

}  // namespace tavrin::engine::mcp_config

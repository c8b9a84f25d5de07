#include "engine/sessions/launch/gemini_settings_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/log.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::plugin_delivery";

// One server in Gemini's own settings form.
nlohmann::json gemini_entry(const mcp_config::AssistantMcpServer& server) {
  return std::visit(
      [](const auto& transport) -> nlohmann::json {
        using T = std::decay_t<decltype(transport)>;
        nlohmann::json entry = nlohmann::json::object();
        if constexpr (std::is_same_v<T, mcp_config::StdioTransport>) {
          entry["command"] = transport.command;
          entry["args"] = transport.args;
          if (!transport.env.empty()) entry["env"] = transport.env;
          if (transport.cwd) entry["cwd"] = *transport.cwd;
        } else if constexpr (std::is_same_v<T, mcp_config::HttpTransport>) {
          entry["httpUrl"] = transport.url;
          if (!transport.headers.empty()) entry["headers"] = transport.headers;
        } else {
          entry["url"] = transport.url;
          if (!transport.headers.empty()) entry["headers"] = transport.headers;
        }
        return entry;
      },
      server.transport);
}

// The folder `dir` owner-only: created 0700, narrowed when it existed.
Result<void, std::string> owner_only_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return unexpected("create " + dir.parent_path().string() + ": " + core::os_error_text(ec.value()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return unexpected("create " + dir.string() + ": " + core::os_error_text(errno));
  if (::chmod(dir.c_str(), 0700) != 0)
    return unexpected("chmod " + dir.string() + ": " + core::os_error_text(errno));
  return {};
}

}  // namespace

Result<std::vector<std::string>, std::string> write_gemini_launch_settings(
    const std::filesystem::path& path, const std::filesystem::path& platform_settings,
    const std::vector<mcp_config::AssistantMcpServer>& servers) {
  nlohmann::json settings = nlohmann::json::object();
  if (auto text = core::read_file(platform_settings); !text) {
    if (!text.error().is_not_found())
      log::warn(kTarget, "could not read Gemini platform settings {}: {}", platform_settings.string(),
                text.error().display());
  } else if (auto parsed = core::parse_json_value(*text); !parsed || !parsed->is_object()) {
    log::warn(kTarget, "Gemini platform settings {} are not a JSON object; starting from empty settings",
              platform_settings.string());
  } else {
    settings = std::move(*parsed);
  }
  nlohmann::json& mcp_servers = settings["mcpServers"];
  if (!mcp_servers.is_object()) mcp_servers = nlohmann::json::object();
  std::vector<std::string> replaced;
  for (const auto& server : servers) {
    if (mcp_servers.contains(server.name)) replaced.push_back(server.name);
    mcp_servers[server.name] = gemini_entry(server);
  }
  if (auto dir = owner_only_dir(path.parent_path()); !dir) return unexpected(dir.error());
  if (auto written = core::write_owner_only(path, core::dump_json(settings)); !written)
    return unexpected(written.error().display());
  return replaced;
}

Result<void, std::string> write_gemini_mcp_servers(
    const std::filesystem::path& workspace, const std::vector<mcp_config::AssistantMcpServer>& servers) {
  const std::filesystem::path path = workspace / ".gemini" / "settings.json";
  nlohmann::json settings = nlohmann::json::object();
  auto text = core::read_file_if_exists(path);
  if (!text) return unexpected(text.error().display());
  if (*text) {
    auto parsed = core::parse_json_value(**text);
    if (!parsed) return unexpected(path.string() + ": " + parsed.error().display());
    if (!parsed->is_object()) return unexpected(path.string() + " is not a JSON object");
    settings = std::move(*parsed);
  }
  nlohmann::json& mcp_servers = settings["mcpServers"];
  if (mcp_servers.is_null()) mcp_servers = nlohmann::json::object();
  if (!mcp_servers.is_object()) return unexpected(path.string() + ": mcpServers is not an object");
  for (const auto& server : servers) mcp_servers[server.name] = gemini_entry(server);
  if (auto written = core::atomic_write(path, settings.dump(2)); !written)
    return unexpected(written.error().display());
  return {};
}

}  // namespace tavrin::engine::sessions::launch

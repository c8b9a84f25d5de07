#include "engine/mcp_config/terminal_artifacts.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "adapters/builtin_harnesses.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/toml_text.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::mcp_config {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_config";
constexpr std::string_view kManagedHookName = "tavrin-terminal-status";
constexpr std::array<std::string_view, 7> kGeminiHookEvents = {
    "SessionStart", "SessionEnd", "BeforeAgent", "AfterAgent", "BeforeTool", "AfterTool", "Notification"};

std::string toml_string(std::string_view text) {
  return core::toml_basic_string(text);
}

std::optional<std::string> render_mcp_servers_json(const std::vector<AssistantMcpServer>& servers,
                                                   std::string& error) {
  std::map<std::string, McpServerEntry> entries;
  for (auto& [name, entry] : mcp_entries_from_servers(servers))
    entries.insert_or_assign(name, std::move(entry));
  if (entries.empty()) return std::nullopt;
  auto text = serialize_mcp_servers(entries);
  if (!text) {
    error = fmt::format("serialize terminal Claude MCP config: {}", text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

std::optional<std::string> render_codex_overrides(const std::vector<AssistantMcpServer>& servers) {
  std::vector<std::string> lines;
  for (const auto& server : servers) {
    const auto* stdio = std::get_if<StdioTransport>(&server.transport);
    if (!server.enabled || !stdio) continue;
    lines.push_back(fmt::format("mcp_servers.{}.command={}", server.name, toml_string(stdio->command)));
    std::vector<std::string> args;
    for (const auto& arg : stdio->args) args.push_back(toml_string(arg));
    lines.push_back(fmt::format("mcp_servers.{}.args=[{}]", server.name, fmt::join(args, ", ")));
    if (!stdio->env.empty()) {
      std::vector<std::string> pairs;
      for (const auto& [key, value] : stdio->env)
        pairs.push_back(fmt::format("{} = {}", key, toml_string(value)));
      lines.push_back(fmt::format("mcp_servers.{}.env={{ {} }}", server.name, fmt::join(pairs, ", ")));
    }
    if (stdio->cwd)
      lines.push_back(fmt::format("mcp_servers.{}.cwd={}", server.name, toml_string(*stdio->cwd)));
  }
  if (lines.empty()) return std::nullopt;
  return fmt::format("{}\n", fmt::join(lines, "\n"));
}

nlohmann::json gemini_base(const std::filesystem::path& platform_settings) {
  std::error_code error;
  if (!std::filesystem::exists(platform_settings, error)) return nlohmann::json::object();
  auto text = core::read_file(platform_settings);
  if (!text) {
    log::warn(kLogTarget, "Gemini platform settings {} could not be read; using an empty terminal base",
              platform_settings.string());
    return nlohmann::json::object();
  }
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    log::warn(kLogTarget, "Gemini platform settings {} are not valid JSON; using an empty terminal base",
              platform_settings.string());
    return nlohmann::json::object();
  }
  if (!value.is_object()) {
    log::warn(kLogTarget, "Gemini platform settings {} are not a JSON object; using an empty terminal base",
              platform_settings.string());
    return nlohmann::json::object();
  }
  return value;
}

bool holds_managed_hook(const nlohmann::json& element, const std::string& managed) {
  if (!element.is_object() || !element.contains("hooks") || !element["hooks"].is_array()) return false;
  for (const auto& hook : element["hooks"]) {
    if (hook.is_object() && hook.value("command", nlohmann::json()) == managed) return true;
  }
  return false;
}

void install_gemini_hooks(nlohmann::json& base, const std::string& managed) {
  const nlohmann::json entry{
      {"name", kManagedHookName}, {"type", "command"}, {"command", managed}, {"timeout", 1500}};
  nlohmann::json hooks =
      base.contains("hooks") && base["hooks"].is_object() ? base["hooks"] : nlohmann::json::object();
  for (auto event : kGeminiHookEvents) {
    const std::string key(event);
    nlohmann::json list = hooks.contains(key) && hooks[key].is_array() ? hooks[key] : nlohmann::json::array();
    nlohmann::json rebuilt = nlohmann::json::array();
    bool served = false;
    for (auto& element : list) {
      if (!holds_managed_hook(element, managed)) {
        rebuilt.push_back(element);
        continue;
      }
      nlohmann::json remaining = nlohmann::json::array();
      for (const auto& hook : element["hooks"]) {
        if (!(hook.is_object() && hook.value("command", nlohmann::json()) == managed))
          remaining.push_back(hook);
      }
      if (!remaining.empty()) {
        element["hooks"] = remaining;
        rebuilt.push_back(element);
      } else if (element.size() > 1) {
        element["hooks"] = nlohmann::json::array({entry});
        rebuilt.push_back(element);
        served = true;
      }
    }
    if (!served) rebuilt.push_back(nlohmann::json{{"hooks", nlohmann::json::array({entry})}});
    hooks[key] = rebuilt;
  }
  base["hooks"] = hooks;
  nlohmann::json config = base.contains("hooksConfig") && base["hooksConfig"].is_object()
                              ? base["hooksConfig"]
                              : nlohmann::json::object();
  config["enabled"] = true;
  base["hooksConfig"] = config;
}

void remove_gemini_hooks(nlohmann::json& base, const std::string& managed) {
  if (!base.contains("hooks") || !base["hooks"].is_object()) return;
  nlohmann::json hooks = base["hooks"];
  for (auto it = hooks.begin(); it != hooks.end();) {
    if (!it->is_array()) {
      ++it;
      continue;
    }
    nlohmann::json filtered = nlohmann::json::array();
    bool changed = false;
    for (const auto& element : *it) {
      if (!element.is_object() || !element.contains("hooks") || !element["hooks"].is_array()) {
        filtered.push_back(element);
        continue;
      }
      nlohmann::json kept = nlohmann::json::array();
      for (const auto& hook : element["hooks"]) {
        const bool managed_hook = hook.is_object() &&
                                  hook.value("name", nlohmann::json()) == kManagedHookName &&
                                  hook.value("command", nlohmann::json()) == managed;
        if (!managed_hook) kept.push_back(hook);
      }
      if (kept.size() == element["hooks"].size()) {
        filtered.push_back(element);
        continue;
      }
      changed = true;
      if (kept.empty()) continue;
      nlohmann::json rest = element;
      rest["hooks"] = kept;
      filtered.push_back(rest);
    }
    if (changed && filtered.empty()) {
      it = hooks.erase(it);
      continue;
    }
    if (changed) *it = filtered;
    ++it;
  }
  if (hooks.empty()) {
    base.erase("hooks");
  } else {
    base["hooks"] = hooks;
  }
}

std::optional<std::string> render_gemini_settings(std::string_view agent_id,
                                                  const std::vector<AssistantMcpServer>& servers,
                                                  const std::optional<std::filesystem::path>& hook_script,
                                                  const std::filesystem::path& fallback,
                                                  const std::filesystem::path& platform_settings,
                                                  std::string& error) {
  const bool any_enabled =
      std::any_of(servers.begin(), servers.end(), [](const auto& s) { return s.enabled; });
  if (!any_enabled && !hook_script) return std::nullopt;
  nlohmann::json base = gemini_base(platform_settings);
  if (!base.contains("mcpServers")) {
    base["mcpServers"] = nlohmann::json::object();
  } else if (!base["mcpServers"].is_object()) {
    log::warn(kLogTarget, "Gemini platform mcpServers is not an object; replacing it for terminals");
    base["mcpServers"] = nlohmann::json::object();
  }
  for (const auto& server : servers) {
    if (server.enabled) base["mcpServers"][server.name] = gemini_server_entry(server);
  }
  if (hook_script) {
    install_gemini_hooks(base, agent_hook_command(*hook_script, agent_id));
  } else {
    remove_gemini_hooks(base, agent_hook_command(fallback, agent_id));
  }
  try {
    return base.dump(2);
  } catch (const std::exception& e) {
    error = fmt::format("serialize terminal Gemini settings: {}", e.what());
    return std::nullopt;
  }
}

std::optional<std::string> render_opencode_config(const std::vector<AssistantMcpServer>& servers,
                                                  std::string& error) {
  nlohmann::json mcp = nlohmann::json::object();
  for (const auto& server : servers) {
    if (!server.enabled) continue;
    if (const auto* stdio = std::get_if<StdioTransport>(&server.transport)) {
      nlohmann::json command = nlohmann::json::array({stdio->command});
      for (const auto& arg : stdio->args) command.push_back(arg);
      mcp[server.name] = {
          {"type", "local"}, {"command", command}, {"environment", stdio->env}, {"enabled", true}};
    } else {
      const auto& url = std::holds_alternative<HttpTransport>(server.transport)
                            ? std::get<HttpTransport>(server.transport).url
                            : std::get<SseTransport>(server.transport).url;
      const auto& headers = std::holds_alternative<HttpTransport>(server.transport)
                                ? std::get<HttpTransport>(server.transport).headers
                                : std::get<SseTransport>(server.transport).headers;
      mcp[server.name] = {{"type", "remote"}, {"url", url}, {"headers", headers}, {"enabled", true}};
    }
  }
  if (mcp.empty()) return std::nullopt;
  try {
    return nlohmann::json{{"mcp", mcp}}.dump(2);
  } catch (const std::exception& e) {
    error = fmt::format("serialize terminal OpenCode config: {}", e.what());
    return std::nullopt;
  }
}

void remove_wrapper(TerminalWrappers* wrappers, const TerminalMcpHarness& row) {
  if (!wrappers || row.kind == TerminalArtifactKind::EnvPath) return;
  if (auto removed = wrappers->remove(row.command); !removed) {
    log::warn(kLogTarget, "terminal wrapper {} could not be removed: {}", row.command, removed.error());
  }
}

void install_wrapper(TerminalWrappers* wrappers, const TerminalMcpHarness& row,
                     const std::filesystem::path& artifact,
                     const std::optional<std::filesystem::path>& claude_settings,
                     const std::optional<std::filesystem::path>& hook_script) {
  if (!wrappers || row.kind == TerminalArtifactKind::EnvPath) return;
  auto real = wrappers->resolve_real_binary(row.command);
  if (!real) {
    log::warn(kLogTarget, "terminal wrapper {} skipped because its real binary could not be resolved",
              row.command);
    if (auto removed = wrappers->remove(row.command); !removed) {
      log::warn(kLogTarget, "stale terminal wrapper {} could not be removed: {}", row.command,
                removed.error());
    }
    return;
  }
  auto script = wrappers->render(row, *real, artifact, claude_settings, hook_script);
  if (!script) {
    log::debug(kLogTarget, "terminal wrapper {} is snippet-only on this platform", row.command);
    remove_wrapper(wrappers, row);
    return;
  }
  if (auto installed = wrappers->install(row.command, *script); !installed) {
    log::warn(kLogTarget, "terminal wrapper {} could not be installed: {}", row.command, installed.error());
  }
}

}  // namespace

const std::vector<TerminalMcpHarness>& terminal_mcp_harnesses() {
  static const std::vector<TerminalMcpHarness> rows = [] {
    std::vector<TerminalMcpHarness> table;
    for (const auto& harness : adapters::builtin_harnesses()) {
      if (!harness.profile.terminal_mcp) continue;
      const adapters::TerminalMcpSetup& setup = *harness.profile.terminal_mcp;
      table.push_back({harness.id, setup.command, setup.artifact_file, setup.kind, setup.env_var,
                       setup.format, setup.takes_hook_settings});
    }
    return table;
  }();
  return rows;
}

std::string agent_hook_command(const std::filesystem::path& script, std::string_view agent_id) {
  std::string quoted;
  for (char c : script.string()) {
    if (c == '\'') {
      quoted += R"('"'"')";
    } else {
      quoted.push_back(c);
    }
  }
  return fmt::format("/bin/sh '{}' {}", quoted, agent_id);
}

nlohmann::json gemini_server_entry(const AssistantMcpServer& server) {
  nlohmann::json entry = nlohmann::json::object();
  if (const auto* stdio = std::get_if<StdioTransport>(&server.transport)) {
    entry["command"] = stdio->command;
    if (!stdio->args.empty()) entry["args"] = stdio->args;
    if (!stdio->env.empty()) entry["env"] = stdio->env;
    if (stdio->cwd) entry["cwd"] = *stdio->cwd;
  } else if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
    entry["type"] = "http";
    entry["url"] = http->url;
    if (!http->headers.empty()) entry["headers"] = http->headers;
  } else {
    const auto& sse = std::get<SseTransport>(server.transport);
    entry["type"] = "sse";
    entry["url"] = sse.url;
    if (!sse.headers.empty()) entry["headers"] = sse.headers;
  }
  return entry;
}

Result<void, core::IoError> write_private_artifact(const std::filesystem::path& path,
                                                   std::string_view content) {
  if (!path.has_parent_path()) {
    return unexpected(
        core::IoError::other(core::IoError::Kind::InvalidInput, "write", path, "artifact has no parent"));
  }
  if (!path.has_filename()) {
    return unexpected(
        core::IoError::other(core::IoError::Kind::InvalidInput, "write", path, "artifact has no file name"));
  }
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return unexpected(core::IoError::from_errno("create directory", path.parent_path(), error.value()));
  if (::chmod(path.parent_path().c_str(), 0700) != 0) {
    return unexpected(core::IoError::from_errno("chmod", path.parent_path(), errno));
  }
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
    if (auto current = core::read_file(path); current && *current == content) {
      if (::chmod(path.c_str(), 0600) != 0)
        return unexpected(core::IoError::from_errno("chmod", path, errno));
      return {};
    }
  }
  return core::write_owner_only(path, content);
}

void remove_terminal_mcp_artifact(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    log::warn(kLogTarget, "could not remove terminal MCP artifact {}: {}", path.string(), error.message());
  }
}

Result<std::optional<std::string>, std::string> render_terminal_mcp_config(
    std::string_view harness_id, const std::vector<AssistantMcpServer>& servers,
    const std::optional<std::filesystem::path>& hook_script,
    const std::filesystem::path& fallback_hook_script,
    const std::filesystem::path& gemini_platform_settings) {
  const auto& rows = terminal_mcp_harnesses();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const TerminalMcpHarness& candidate) {
    return candidate.harness_id == harness_id;
  });
  if (row == rows.end()) return std::optional<std::string>();
  std::string error;
  std::optional<std::string> text;
  switch (row->format) {
    case TerminalMcpFormat::McpServersJson:
      text = render_mcp_servers_json(servers, error);
      break;
    case TerminalMcpFormat::CodexOverrides:
      text = render_codex_overrides(servers);
      break;
    case TerminalMcpFormat::GeminiSettings:
      text = render_gemini_settings(harness_id, servers, hook_script, fallback_hook_script,
                                    gemini_platform_settings, error);
      break;
    case TerminalMcpFormat::OpenCodeConfig:
      text = render_opencode_config(servers, error);
      break;
  }
  if (!error.empty()) return unexpected(std::move(error));
  return text;
}

void sync_terminal_mcp_artifacts(const TerminalArtifactSync& sync) {
  const auto dir = sync.data_root / "mcp-terminal";
  const auto hooks_dir = sync.data_root / "agent-hooks";
  const auto claude_settings_file = hooks_dir / "claude-settings.json";
  if (!sync.shims_enabled) {
    remove_terminal_mcp_artifact(claude_settings_file);
    for (const auto& row : terminal_mcp_harnesses()) {
      remove_terminal_mcp_artifact(dir / row.artifact_file);
      remove_wrapper(sync.wrappers, row);
    }
    return;
  }
  for (const auto& row : terminal_mcp_harnesses()) {
    const auto artifact = dir / row.artifact_file;
    const bool enabled = std::any_of(
        sync.agents.begin(), sync.agents.end(),
        [&](const HarnessEnabled& agent) { return agent.harness_id == row.harness_id && agent.enabled; });
    if (!enabled) {
      remove_terminal_mcp_artifact(artifact);
      remove_wrapper(sync.wrappers, row);
      if (row.takes_hook_settings) remove_terminal_mcp_artifact(claude_settings_file);
      continue;
    }
    static const std::vector<AssistantMcpServer> kNone;
    auto found = sync.servers.find(std::string(row.harness_id));
    const auto& servers = found == sync.servers.end() ? kNone : found->second;
    std::optional<std::filesystem::path> claude_settings;
    if (row.takes_hook_settings && sync.hooks.claude_settings &&
        std::filesystem::is_regular_file(*sync.hooks.claude_settings)) {
      claude_settings = sync.hooks.claude_settings;
    }
    auto rendered = render_terminal_mcp_config(row.harness_id, servers, sync.hooks.hook_script,
                                               hooks_dir / "notify.sh", sync.gemini_platform_settings);
    if (!rendered) {
      log::warn(kLogTarget, "terminal MCP artifact {} failed: {}", row.harness_id, rendered.error());
      continue;
    }
    if (!*rendered) {
      remove_terminal_mcp_artifact(artifact);
      const bool hooks_need_wrapper = claude_settings || sync.hooks.hook_script;
      if (hooks_need_wrapper) {
        install_wrapper(sync.wrappers, row, artifact, claude_settings, sync.hooks.hook_script);
      } else {
        remove_wrapper(sync.wrappers, row);
      }
      continue;
    }
    if (auto written = write_private_artifact(artifact, **rendered); !written) {
      log::warn(kLogTarget, "terminal MCP artifact {} could not be written: {}", artifact.string(),
                written.error().display());
      continue;
    }
    install_wrapper(sync.wrappers, row, artifact, claude_settings, sync.hooks.hook_script);
  }
}

}  // namespace tavrin::engine::mcp_config

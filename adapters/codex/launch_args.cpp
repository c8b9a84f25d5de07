#include "adapters/codex/launch_args.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/toml_text.hpp"

namespace tavrin::adapters::codex {

namespace {

using nlohmann::json;

constexpr std::string_view kConfigTarget = "tavrin::codex";
constexpr std::string_view kOwnServer = "tavrin_internal";

std::string toml_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += toml_string(items[i]);
  }
  return out + "]";
}

std::string toml_table(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "{ ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += toml_string(entries[i].first) + " = " + toml_string(entries[i].second);
  }
  return out + " }";
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_of(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Collects the overrides and the variables moved into Codex's environment.
class LaunchBuilder {
 public:
  LaunchBuilder(const SpawnConfig& config, EnvLookup inherited)
      : config_(config), inherited_(std::move(inherited)) {}

  CodexLaunch build() {
    launch_.args.emplace_back("app-server");
    permission_mode();
    effort();
    if (config_.model && !config_.model->empty()) add("model=" + toml_string(*config_.model));
    own_server();
    if (config_.mcp_servers->is_array()) {
      std::size_t index = 0;
      for (const auto& server : *config_.mcp_servers) extra_server(server, index++);
    }
    return std::move(launch_);
  }

 private:
  void add(std::string value) {
    launch_.args.emplace_back("-c");
    launch_.args.push_back(std::move(value));
  }

  void exclude_from_shell(const std::string& variable) {
    add("shell_environment_policy.filters." + toml_string(variable) + "=\"exclude\"");
  }

  // The value Codex itself will see for a variable, before our additions.
  std::optional<std::string> inherited(const std::string& name) const {
    std::optional<std::string> value;
    for (const auto& [key, pair_value] : config_.env) {
      if (key == name) value = pair_value;
    }
    if (config_.mcp && config_.mcp->restart_secret_env && config_.mcp->restart_secret_env->first == name)
      value = config_.mcp->restart_secret_env->second;
    if (value) return value;
    if (inherited_) return inherited_(name);
    if (const char* own = std::getenv(name.c_str())) return std::string(own);
    return std::nullopt;
  }

  enum class Placement { AlreadyThere, Added, Refused };

  // Puts `name=value` into Codex's environment for a server, unless that
  // would change a value Codex already has or another server set.
  Placement place(const std::string& name, const std::string& value, std::string_view server) {
    if (auto it = moved_.find(name); it != moved_.end()) {
      if (it->second == value) return Placement::AlreadyThere;
      log::warn(kConfigTarget, "dropping env var {} of MCP server {}: another MCP server sets it differently",
                name, server);
      return Placement::Refused;
    }
    if (auto existing = inherited(name)) {
      if (*existing == value) return Placement::AlreadyThere;
      log::warn(kConfigTarget,
                "dropping env var {} of MCP server {}: it would change Codex's own environment", name,
                server);
      return Placement::Refused;
    }
    moved_.emplace(name, value);
    launch_.env.emplace_back(name, value);
    return Placement::Added;
  }

  void permission_mode() {
    if (!config_.permission_mode) return;
    if (auto overrides = codex_permission_overrides(*config_.permission_mode)) {
      add("approval_policy=\"" + overrides->first + "\"");
      add("sandbox_mode=\"" + overrides->second + "\"");
    } else {
      log::warn(kConfigTarget, "Unknown Tavrin permission mode {} for Codex; emitting no -c overrides",
                *config_.permission_mode);
    }
  }

  void effort() {
    // The interface carries the effort as a text; empty means none was chosen.
    if (config_.reasoning_effort.empty()) return;
    if (auto mapped = map_codex_effort(config_.reasoning_effort))
      add("model_reasoning_effort=\"" + *mapped + "\"");
    else
      log::warn(kConfigTarget, "Unknown Tavrin reasoning effort {} for Codex; emitting no -c override",
                config_.reasoning_effort);
  }

  void own_server() {
    if (!config_.mcp) return;
    const std::string prefix = "mcp_servers." + std::string(kOwnServer) + ".";
    add(prefix + "command=" + toml_string(config_.mcp->helper_command));
    add(prefix + "args=" + toml_array(config_.mcp->args));
    if (const auto& secret = config_.mcp->restart_secret_env) {
      add(prefix + "env_vars=" + toml_array({secret->first}));
      exclude_from_shell(secret->first);
    }
    if (config_.session_title_tool) add(prefix + "tools.tv_set_session_title.approval_mode=\"approve\"");
    if (!config_.approval_overrides) return;
    if (config_.approval_overrides->default_approve) add(prefix + "default_tools_approval_mode=\"approve\"");
    auto tool = [&](const std::string& name, std::string_view mode) {
      if (!is_safe_config_name(name)) {
        log::warn(kConfigTarget, "skipping approval mode of tool with unsafe name {}",
                  core::rust_debug_string(name));
        return;
      }
      add(prefix + "tools." + name + ".approval_mode=\"" + std::string(mode) + "\"");
    };
    for (const auto& name : config_.approval_overrides->approve) tool(name, "approve");
    for (const auto& name : config_.approval_overrides->prompt) tool(name, "prompt");
  }

  void extra_server(const json& server, std::size_t index) {
    const std::string name = text_of(member(server, "name"));
    if (const json* enabled = member(server, "enabled");
        enabled && enabled->is_boolean() && !enabled->get<bool>())
      return;
    if (name == "tavrin" || name == kOwnServer) {
      log::warn(kConfigTarget, "skipping extra MCP server with reserved name {}", name);
      return;
    }
    if (!is_safe_config_name(name)) {
      log::warn(kConfigTarget, "skipping extra MCP server with unsafe name {}",
                core::rust_debug_string(name));
      return;
    }
    const json* transport = member(server, "transport");
    const std::string type = core::ascii_lower(text_of(transport ? member(*transport, "type") : nullptr));
    const std::string prefix = "mcp_servers." + name + ".";
    if (type == "stdio") {
      stdio_server(*transport, name, prefix);
    } else if (type == "http") {
      http_server(*transport, name, prefix, index);
    } else if (type == "sse") {
      log::warn(kConfigTarget, "skipping unsupported SSE MCP server {}", name);
    } else {
      log::warn(kConfigTarget, "skipping MCP server {} of unknown transport {}", name,
                core::rust_debug_string(type));
    }
  }

  void stdio_server(const json& transport, const std::string& name, const std::string& prefix) {
    add(prefix + "command=" + toml_string(text_of(member(transport, "command"))));
    std::vector<std::string> args;
    if (const json* list = member(transport, "args"); list && list->is_array()) {
      for (const auto& arg : *list) {
        if (arg.is_string()) args.push_back(arg.get<std::string>());
      }
    }
    add(prefix + "args=" + toml_array(args));
    std::vector<std::string> passed;
    std::vector<std::string> hidden;
    if (const json* env = member(transport, "env"); env && env->is_object()) {
      for (const auto& [variable, value] : env->items()) {
        if (!is_safe_config_name(variable)) {
          log::warn(kConfigTarget, "dropping env var {} of MCP server {}: unsafe name",
                    core::rust_debug_string(variable), name);
          continue;
        }
        const Placement placed = place(variable, value.is_string() ? value.get<std::string>() : "", name);
        if (placed == Placement::Refused) continue;
        passed.push_back(variable);
        if (placed == Placement::Added) hidden.push_back(variable);
      }
    }
    if (!passed.empty()) add(prefix + "env_vars=" + toml_array(passed));
    if (const json* cwd = member(transport, "cwd"); cwd && cwd->is_string())
      add(prefix + "cwd=" + toml_string(cwd->get<std::string>()));
    for (const auto& variable : hidden) exclude_from_shell(variable);
  }

  void http_server(const json& transport, const std::string& name, const std::string& prefix,
                   std::size_t index) {
    add(prefix + "url=" + toml_string(text_of(member(transport, "url"))));
    std::vector<std::pair<std::string, std::string>> from_env;
    std::optional<std::string> bearer;
    std::vector<std::string> secrets;
    auto note_secret = [&](const std::string& variable) {
      if (std::find(secrets.begin(), secrets.end(), variable) == secrets.end()) secrets.push_back(variable);
    };
    if (const json* headers = member(transport, "headers"); headers && headers->is_object()) {
      std::size_t position = 0;
      for (const auto& [header, raw] : headers->items()) {
        const std::size_t header_index = position++;
        const std::string value = raw.is_string() ? raw.get<std::string>() : "";
        McpHeaderKind kind = classify_mcp_header(header, value);
        if (kind.kind != McpHeaderKind::Kind::Literal && kind.kind != McpHeaderKind::Kind::Inexpressible &&
            !is_safe_config_name(kind.variable))
          kind.kind = McpHeaderKind::Kind::Inexpressible;
        switch (kind.kind) {
          case McpHeaderKind::Kind::Literal: {
            // The value itself travels in a variable of our own.
            const std::string variable =
                "TAVRIN_MCP_HEADER_" + std::to_string(index) + "_" + std::to_string(header_index);
            if (place(variable, value, name) == Placement::Refused) break;
            from_env.emplace_back(header, variable);
            note_secret(variable);
            break;
          }
          case McpHeaderKind::Kind::EnvHeader:
            from_env.emplace_back(header, kind.variable);
            note_secret(kind.variable);
            break;
          case McpHeaderKind::Kind::BearerEnv:
            bearer = kind.variable;
            break;
          case McpHeaderKind::Kind::Inexpressible:
            log::warn(kConfigTarget, "dropping inexpressible header {} on MCP server {}", header, name);
            break;
        }
      }
    }
    if (!from_env.empty()) add(prefix + "env_http_headers=" + toml_table(from_env));
    if (bearer) {
      add(prefix + "bearer_token_env_var=" + toml_string(*bearer));
      note_secret(*bearer);
    }
    for (const auto& variable : secrets) exclude_from_shell(variable);
  }

  const SpawnConfig& config_;
  EnvLookup inherited_;
  CodexLaunch launch_;
  std::map<std::string, std::string> moved_;
};

}  // namespace

std::optional<std::string> map_codex_effort(std::string_view effort) {
  if (effort == "low" || effort == "medium" || effort == "high" || effort == "xhigh" || effort == "ultra")
    return std::string(effort);
  if (effort == "max") return "xhigh";
  return std::nullopt;
}

std::optional<std::string> parse_env_reference(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("${") || !text.ends_with('}')) return std::nullopt;
  const std::string_view name = text.substr(2, text.size() - 3);
  if (name.find_first_of("${}") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

McpHeaderKind classify_mcp_header(std::string_view name, std::string_view value) {
  if (core::ascii_lower(name) == "authorization" && value.starts_with("Bearer ")) {
    if (auto variable = parse_env_reference(value.substr(7)))
      return {McpHeaderKind::Kind::BearerEnv, *variable};
  }
  if (auto variable = parse_env_reference(value)) return {McpHeaderKind::Kind::EnvHeader, *variable};
  if (value.find("${") != std::string_view::npos) return {McpHeaderKind::Kind::Inexpressible, {}};
  return {McpHeaderKind::Kind::Literal, {}};
}

bool is_safe_config_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string toml_string(std::string_view raw) {
  return core::toml_basic_string(raw);
}

CodexLaunch build_codex_launch(const SpawnConfig& config, const EnvLookup& inherited) {
  return LaunchBuilder(config, inherited).build();
}

std::string shown_codex_args(const std::vector<std::string>& args) {
  std::string shown;
  for (const auto& arg : args) {
    if (!shown.empty()) shown += ' ';
    const std::string_view view = arg;
    const std::size_t dot = view.starts_with("mcp_servers.") ? view.find('.', 12) : std::string_view::npos;
    bool hidden = false;
    if (dot != std::string_view::npos) {
      const std::string_view rest = view.substr(dot + 1);
      for (std::string_view key :
           {"env=", "args=", "http_headers=", "env_http_headers=", "bearer_token_env_var="}) {
        if (rest.starts_with(key)) {
          shown += std::string(view.substr(0, dot + 1 + key.size())) + "<redacted>";
          hidden = true;
          break;
        }
      }
    }
    if (!hidden) shown += arg;
  }
  return shown;
}

}  // namespace tavrin::adapters::codex

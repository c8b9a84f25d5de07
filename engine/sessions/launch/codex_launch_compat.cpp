#include "engine/sessions/launch/codex_launch_compat.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "adapters/codex/version_floors.hpp"
#include "core/text.hpp"
#include "engine/prompts/own_tool_approval.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

// `${NAME}` as the whole text, NAME non-empty and free of `$`, `{`, `}`.
std::optional<std::string_view> whole_value_reference(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("${") || !text.ends_with("}")) return std::nullopt;
  const std::string_view inner = text.substr(2, text.size() - 3);
  if (inner.find_first_of("${}") != std::string_view::npos) return std::nullopt;
  return inner;
}

// Set, valid UTF-8 and not empty in the engine's own environment.
bool variable_is_set(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value && *value && core::is_valid_utf8(value);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

CodexHeaderClass classify_codex_header(std::string_view name, std::string_view value, std::string* variable) {
  if (core::equals_ascii_ci(name, "authorization") && value.starts_with("Bearer ")) {
    if (auto inner = whole_value_reference(value.substr(7))) {
      if (variable) *variable = std::string(*inner);
      return CodexHeaderClass::BearerReference;
    }
  }
  if (auto inner = whole_value_reference(value)) {
    if (variable) *variable = std::string(*inner);
    return CodexHeaderClass::EnvironmentReference;
  }
  if (value.find("${") != std::string_view::npos) return CodexHeaderClass::PartialReference;
  return CodexHeaderClass::Literal;
}

CodexMcpServerPlan filter_mcp_servers_for_codex(const std::vector<AssistantMcpServer>& servers,
                                                bool http_supported) {
  using Reason = CodexSkipReason::Kind;
  CodexMcpServerPlan plan;
  for (const AssistantMcpServer& server : servers) {
    if (!server.enabled) continue;
    if (std::holds_alternative<mcp_config::StdioTransport>(server.transport)) {
      plan.kept.push_back(server);
      continue;
    }
    if (std::holds_alternative<mcp_config::SseTransport>(server.transport)) {
      plan.skipped.push_back({server.name, {Reason::SseTransport, {}}});
      continue;
    }
    const auto& http = std::get<mcp_config::HttpTransport>(server.transport);
    if (!http_supported) {
      plan.skipped.push_back({server.name, {Reason::HttpNotSupported, {}}});
      continue;
    }
    if (http.url.size() < 7 || !(http.url.starts_with("http://") || http.url.starts_with("https://"))) {
      plan.skipped.push_back({server.name, {Reason::UrlNotHttp, {}}});
      continue;
    }
    mcp_config::HttpTransport kept_transport{http.url, {}};
    std::vector<std::pair<std::string, std::string>> dropped;
    std::optional<std::string> missing;
    for (const auto& [name, value] : http.headers) {
      std::string variable;
      switch (classify_codex_header(name, value, &variable)) {
        case CodexHeaderClass::Literal:
          kept_transport.headers.emplace(name, value);
          break;
        case CodexHeaderClass::BearerReference:
        case CodexHeaderClass::EnvironmentReference:
          if (variable_is_set(variable)) {
            kept_transport.headers.emplace(name, value);
          } else {
            missing = variable;
          }
          break;
        case CodexHeaderClass::PartialReference:
          dropped.emplace_back(server.name, name);
          break;
      }
      if (missing) break;
    }
    if (missing) {
      plan.skipped.push_back({server.name, {Reason::MissingEnvVar, *missing}});
      continue;
    }
    plan.kept.push_back({server.name, std::move(kept_transport), server.enabled});
    plan.dropped_headers.insert(plan.dropped_headers.end(), dropped.begin(), dropped.end());
  }
  return plan;
}

std::vector<std::string> codex_mcp_skip_warnings(const CodexMcpServerPlan& plan) {
  using Reason = CodexSkipReason::Kind;
  std::vector<std::string> sse, http, url, missing_servers;
  std::set<std::string> missing_variables;
  for (const auto& [name, reason] : plan.skipped) {
    switch (reason.kind) {
      case Reason::SseTransport:
        sse.push_back(name);
        break;
      case Reason::HttpNotSupported:
        http.push_back(name);
        break;
      case Reason::UrlNotHttp:
        url.push_back(name);
        break;
      case Reason::MissingEnvVar:
        missing_servers.push_back(name);
        missing_variables.insert(reason.variable);
        break;
    }
  }
  std::vector<std::string> warnings;
  if (!sse.empty())
    warnings.push_back(
        "Codex skipped " + std::to_string(sse.size()) + " SSE MCP server(s) (" + join(sse) +
        ") - Codex has no SSE transport at any version. Convert them to streamable HTTP or stdio to "
        "use them.");
  if (!http.empty())
    warnings.push_back("Codex skipped " + std::to_string(http.size()) + " HTTP MCP server(s) (" + join(http) +
                       ") - the installed Codex is older than 0.47.0. Update Codex to use HTTP MCP servers.");
  if (!url.empty())
    warnings.push_back("Codex skipped MCP server(s) (" + join(url) +
                       ") - the URL must start with http:// or https://.");
  if (!missing_servers.empty())
    warnings.push_back(
        "Codex skipped MCP server(s) (" + join(missing_servers) + ") - the environment variable(s) " +
        join({missing_variables.begin(), missing_variables.end()}) +
        " are not set. Codex would start the server and silently drop the header, so it is withheld "
        "until the variable is set.");
  std::map<std::string, std::vector<std::string>> dropped_by_server;
  for (const auto& [server, header] : plan.dropped_headers) dropped_by_server[server].push_back(header);
  for (const auto& [server, headers] : dropped_by_server)
    warnings.push_back(
        "Codex dropped the header(s) " + join(headers) + " on MCP server " + server +
        " - Codex can only use a whole-value ${VAR} reference, or Authorization: Bearer ${VAR}. The "
        "server still connects without that header.");
  return warnings;
}

bool is_initial_title_eligible(const core::WorkItemFull& work_item, LaunchIntent intent,
                               const std::optional<std::string>& message) {
  const auto* interactive = std::get_if<core::InteractiveKind>(&work_item.kind);
  if (!interactive || interactive->agent.agent_id != "codex") return false;
  if (work_item.name_source.value_or(core::NameSource::Derived) != core::NameSource::Derived) return false;
  if (interactive->agent.harness_state.conversation_id) return false;
  const bool intent_ok =
      intent == LaunchIntent::Start || (intent == LaunchIntent::ResumeWithMessage && !work_item.started_at);
  return intent_ok && message && !core::trim(*message).empty();
}

const std::vector<std::string_view>& codex_sensitive_tools() {
  static const std::vector<std::string_view> tools = {"tv_remember",        "tv_create_routine",
                                                      "tv_update_routine",  "tv_delete_routine",
                                                      "tv_attach_worktree", "tv_task_start_work"};
  return tools;
}

const std::vector<std::string_view>& tavrin_tool_catalogue() {
  // The Codex catalogue is the list of our own tools that are pre-approved.
  static const std::vector<std::string_view> tools(engine::prompts::kPreapprovedOwnTools.begin(),
                                                   engine::prompts::kPreapprovedOwnTools.end());
  return tools;
}

std::optional<CodexToolApprovalPolicy> codex_tool_approval_policy(bool system_server,
                                                                  const std::optional<core::Semver>& version,
                                                                  bool assistant_session) {
  if (!system_server || !version || !adapters::codex::codex_supports_tool_approval_overrides(*version))
    return std::nullopt;
  CodexToolApprovalPolicy policy;
  if (!assistant_session) {
    policy.prompt = {"tv_create_routine",  "tv_update_routine", "tv_delete_routine", "tv_attach_worktree",
                     "tv_task_start_work", "tv_remember",       "permission_prompt"};
    policy.default_approve = true;
    return policy;
  }
  const auto& sensitive = codex_sensitive_tools();
  for (std::string_view tool : tavrin_tool_catalogue()) {
    if (std::find(sensitive.begin(), sensitive.end(), tool) == sensitive.end())
      policy.approve.emplace_back(tool);
  }
  policy.approve.emplace_back("user_question");
  return policy;
}

}  // namespace tavrin::engine::sessions::launch

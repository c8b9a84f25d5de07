#pragma once

// What a Codex launch may hand to the installed Codex: the MCP servers its
// version can use (with a warning for every server or header left out), the
// feature floors of its version, whether the session may take its title from
// its first message, and the approval policy of the system's own tools.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/adapter_types.hpp"
#include "core/semver.hpp"
#include "core/work_item.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/sessions/launch/launch_request.hpp"

namespace tavrin::engine::sessions::launch {

using mcp_config::AssistantMcpServer;

/// How Codex treats one HTTP header of an MCP server.
enum class CodexHeaderClass { BearerReference, EnvironmentReference, PartialReference, Literal };

/// Classifies a header; the variable named by a (bearer or environment)
/// reference goes to `variable`.
CodexHeaderClass classify_codex_header(std::string_view name, std::string_view value,
                                       std::string* variable = nullptr);

/// Why a server was left out, in declared order.
struct CodexSkipReason {
  enum class Kind { SseTransport, HttpNotSupported, UrlNotHttp, MissingEnvVar };
  Kind kind;
  /// MissingEnvVar: the variable's name.
  std::string variable;
  friend bool operator==(const CodexSkipReason&, const CodexSkipReason&) = default;
};

struct CodexMcpServerPlan {
  /// In input order; an HTTP server keeps only the headers that survived.
  std::vector<AssistantMcpServer> kept;
  std::vector<std::pair<std::string, CodexSkipReason>> skipped;
  /// (server name, header name), in input order.
  std::vector<std::pair<std::string, std::string>> dropped_headers;
};

/// The servers Codex can use. Disabled servers are ignored; stdio ones kept;
/// SSE skipped; HTTP skipped without support or a http(s) URL; a header that
/// references an unset variable withholds its whole server; a header with a
/// reference inside other text is dropped.
CodexMcpServerPlan filter_mcp_servers_for_codex(const std::vector<AssistantMcpServer>& servers,
                                                bool http_supported);

/// One warning text per non-empty group: SSE, HTTP unsupported, bad URL,
/// missing variables, then dropped headers per server in name order.
std::vector<std::string> codex_mcp_skip_warnings(const CodexMcpServerPlan& plan);

/// True for a derived-name Codex Interactive session that never started a
/// conversation, launched at Start (or ResumeWithMessage before it started)
/// with a message that is not blank.
bool is_initial_title_eligible(const core::WorkItemFull& work_item, LaunchIntent intent,
                               const std::optional<std::string>& message);

/// Which of the system's tools Codex runs without asking.
using CodexToolApprovalPolicy = adapters::ToolApprovalOverrides;

/// The tools that are never approved by the policy.
const std::vector<std::string_view>& codex_sensitive_tools();
/// The tool names of the system's MCP catalogue, in catalogue order.
const std::vector<std::string_view>& tavrin_tool_catalogue();

/// No policy without the system's server, without a known version or below
/// 0.122.0. Otherwise: ordinary sessions ask for the sensitive tools and the
/// permission prompt and approve the rest; assistant sessions approve the
/// catalogue without the sensitive tools, plus `user_question`.
std::optional<CodexToolApprovalPolicy> codex_tool_approval_policy(bool system_server,
                                                                  const std::optional<core::Semver>& version,
                                                                  bool assistant_session);

}  // namespace tavrin::engine::sessions::launch

#pragma once

// The command line of `codex app-server`: every setting of a launch goes in
// as a `-c key=value` configuration override (permission mode, reasoning
// effort, model, the system's own MCP server with its tool approvals, the
// user's extra MCP servers).
//
// Nothing secret goes on the command line, where every local user can read
// it: the environment values of MCP servers and literal HTTP header values
// are put into Codex's own environment and named in the overrides
// (`env_vars`, `env_http_headers`), and hidden from the agent's shell. Names
// that are written into override keys (servers, tools, variables) must be
// `[A-Za-z0-9_-]+`, so that a name cannot rewrite another key.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/adapter_types.hpp"

namespace tavrin::adapters::codex {

/// Codex's reasoning effort for ours: low, medium, high, xhigh and ultra as
/// they are, max as xhigh; none for anything else (exact match).
std::optional<std::string> map_codex_effort(std::string_view effort);

/// The variable of a text that is exactly one `${NAME}` reference (at least
/// four bytes, no `$`, `{` or `}` inside).
std::optional<std::string> parse_env_reference(std::string_view text);

/// How one HTTP header value of an MCP server can be passed to Codex.
struct McpHeaderKind {
  enum class Kind {
    Literal,        ///< sent as written
    EnvHeader,      ///< the value is one environment variable
    BearerEnv,      ///< "Authorization: Bearer ${VAR}"
    Inexpressible,  ///< mentions a variable in any other way
  };
  Kind kind = Kind::Literal;
  /// The variable of EnvHeader and BearerEnv.
  std::string variable;
  friend bool operator==(const McpHeaderKind&, const McpHeaderKind&) = default;
};

McpHeaderKind classify_mcp_header(std::string_view name, std::string_view value);

/// True for a non-empty name of ASCII letters, digits, "_" and "-" only.
bool is_safe_config_name(std::string_view name);

/// A value as a TOML basic string (quoted and escaped; invalid UTF-8 replaced).
std::string toml_string(std::string_view text);

/// Looks a variable up in the environment Codex inherits; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The launch: the arguments (program name not included) and the variables
/// to add to Codex's environment for the overrides that name them.
struct CodexLaunch {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

/// Builds the launch. Never fails: unknown modes and efforts, reserved,
/// disabled, unsafe or SSE servers, unsafe tool and variable names,
/// inexpressible headers and values that would change Codex's own
/// environment are left out with warnings (target `tavrin::codex`).
/// `inherited` defaults to this process's environment; the launch's own
/// `env` pairs count as inherited too.
CodexLaunch build_codex_launch(const SpawnConfig& config, const EnvLookup& inherited = {});

/// The arguments as logged: values that may hold secrets or name them
/// (`env=`, `args=`, `http_headers=`, `env_http_headers=`,
/// `bearer_token_env_var=` of an MCP server) shown as "<redacted>".
std::string shown_codex_args(const std::vector<std::string>& args);

}  // namespace tavrin::adapters::codex

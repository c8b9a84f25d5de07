#pragma once

// What the language-server client reports to its host: a server's state and
// the diagnostics of one document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::lsp {

enum class LspServerState { Missing, Idle, Starting, Indexing, Running, Crashed };
/// "missing", "idle", "starting", "indexing", "running" or "crashed".
std::string_view server_state_name(LspServerState state);

enum class DiagnosticSeverity { Error, Warning, Information, Hint };
/// "error", "warning", "information" or "hint".
std::string_view severity_name(DiagnosticSeverity severity);

struct LspRange {
  std::uint32_t start_line = 0;
  std::uint32_t start_character = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_character = 0;
};

struct LspDiagnostic {
  LspRange range;
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  std::optional<std::string> code;
  std::optional<std::string> source;
  std::string message;
};

}  // namespace tavrin::engine::lsp

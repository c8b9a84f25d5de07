#include "engine/lsp/lsp_types.hpp"

namespace tavrin::engine::lsp {

std::string_view server_state_name(LspServerState state) {
  switch (state) {
    case LspServerState::Missing:
      return "missing";
    case LspServerState::Idle:
      return "idle";
    case LspServerState::Starting:
      return "starting";
    case LspServerState::Indexing:
      return "indexing";
    case LspServerState::Running:
      return "running";
    case LspServerState::Crashed:
      return "crashed";
  }
  return "missing";
}

std::string_view severity_name(DiagnosticSeverity severity) {
  switch (severity) {
    case DiagnosticSeverity::Error:
      return "error";
    case DiagnosticSeverity::Warning:
      return "warning";
    case DiagnosticSeverity::Information:
      return "information";
    case DiagnosticSeverity::Hint:
      return "hint";
  }
  return "error";
}

}  // namespace tavrin::engine::lsp

#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine::terminal {

std::string scope_text(const TerminalScope& scope) {
  if (const auto* project = std::get_if<ProjectScope>(&scope)) return project->project_id.to_string();
  return "host";
}

}  // namespace tavrin::engine::terminal

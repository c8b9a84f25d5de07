#include "engine/terminal/agent_resume.hpp"

#include <algorithm>
#include <cctype>

namespace tavrin::engine::terminal {

namespace {

// Typed into a shell, so only ids that need no quoting are used.
bool is_plain_token(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

std::optional<std::string> agent_resume_command(const std::optional<TerminalResumeRecord>& resume,
                                                const TerminalEnv& /*env*/, bool /*hooks_enabled*/) {
  if (!resume || !is_plain_token(resume->session_id)) return std::nullopt;
  if (resume->agent_id == "claude-code") return "claude --resume " + resume->session_id;
  if (resume->agent_id == "codex") return "codex resume " + resume->session_id;
  return std::nullopt;
}

}  // namespace tavrin::engine::terminal

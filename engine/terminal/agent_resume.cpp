#include "engine/terminal/agent_resume.hpp"

#include <algorithm>
#include <cctype>

#include "adapters/builtin_harnesses.hpp"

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
  const std::string_view command = adapters::builtin_profile(resume->agent_id).terminal_resume_command;
  if (command.empty()) return std::nullopt;
  return std::string(command) + " " + resume->session_id;
}

}  // namespace tavrin::engine::terminal

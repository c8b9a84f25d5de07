#include "engine/terminal/agent_resume.hpp"

#include <gtest/gtest.h>

namespace tavrin::engine::terminal {
namespace {

TEST(AgentResume, TheHarnessProfileNamesTheCommand) {
  struct Case {
    std::optional<TerminalResumeRecord> resume;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases = {
      {TerminalResumeRecord{"claude-code", "abc-1"}, "claude --resume abc-1"},
      {TerminalResumeRecord{"codex", "t_2.x"}, "codex resume t_2.x"},
      {TerminalResumeRecord{"gemini", "abc"}, std::nullopt},
      {TerminalResumeRecord{"unknown", "abc"}, std::nullopt},
      {TerminalResumeRecord{"codex", "a b"}, std::nullopt},
      {TerminalResumeRecord{"codex", ""}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agent_resume_command(c.resume, {}, false), c.command)
        << (c.resume ? c.resume->agent_id : "none");
}

}  // namespace
}  // namespace tavrin::engine::terminal

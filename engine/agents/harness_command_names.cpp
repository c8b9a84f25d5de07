#include "engine/agents/harness_command_names.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/text.hpp"

namespace tavrin::engine::agents {

namespace {

constexpr std::array<std::string_view, 26> kReservedNames = {"sh",         "uv",
                                                             "env",        "git",
                                                             "npm",        "npx",
                                                             "uvx",        "zsh",
                                                             "bash",       "brew",
                                                             "dash",       "node",
                                                             "open",       "pnpm",
                                                             "yarn",       "cargo",
                                                             "codex",      "rustc",
                                                             "which",      "claude",
                                                             "gemini",     "python",
                                                             "python3",    "tavrin",
                                                             "tavrin-mcp", "tavrin-analytics"};

}  // namespace

Result<std::string, core::IoError> validate_shim_name(std::string_view name) {
  auto refuse = [&](std::string message) {
    return unexpected(
        core::IoError::other(core::IoError::Kind::InvalidInput, "shim", {}, std::move(message)));
  };
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return refuse("not a bare command name: " + std::string(name));
  const std::string lower = core::ascii_lower(name);
  if (std::find(kReservedNames.begin(), kReservedNames.end(), lower) != kReservedNames.end())
    return refuse("reserved command name cannot be shimmed: " + std::string(name));
  return std::string(name);
}

std::optional<std::string> harness_command_name(const adapters::HarnessDescriptor& harness) {
  if (!harness.is_dynamic) return harness.cli_binary;
  const std::filesystem::path binary(harness.cli_binary);
  const std::filesystem::path last = binary.filename();
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  const std::string file_name = core::to_utf8_lossy(last.string());
  if (harness.resolved_cli_binary) {
    auto valid = validate_shim_name(file_name);
    if (!valid) return std::nullopt;
    return *valid;
  }
  if (binary.parent_path().empty()) return harness.cli_binary;
  std::string name = file_name;
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) {
    const std::string suffix = core::ascii_lower(std::string_view(name).substr(dot + 1));
    if (suffix == "exe" || suffix == "cmd" || suffix == "bat") {
      if (dot == 0) return std::nullopt;
      name.resize(dot);
    }
  }
  name = core::ascii_lower(name);
  if (name == "npx" || name == "uvx") return name;
  return std::nullopt;
}

std::string shell_quote(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:@%+=,").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::optional<std::string> login_command_line(const adapters::HarnessDescriptor& harness,
                                              const LoginCommand& login) {
  auto command = harness_command_name(harness);
  if (!command) return std::nullopt;
  const std::string_view name = core::trim(*command);
  if (name.empty()) return std::nullopt;
  std::string line;
  auto add = [&](const std::string& word) {
    if (!line.empty()) line += ' ';
    line += word;
  };
  for (const auto& [variable, value] : login.env) add(variable + "=" + shell_quote(value));
  add(shell_quote(name));
  for (const auto& arg : login.args) add(shell_quote(arg));
  return line;
}

}  // namespace tavrin::engine::agents

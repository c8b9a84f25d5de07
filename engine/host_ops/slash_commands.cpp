#include "engine/host_ops/slash_commands.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"

namespace tavrin::engine::host_ops {

namespace fs = std::filesystem;

namespace {

using DescriptionMap = std::map<std::string, std::string, std::less<>>;

const DescriptionMap& builtin_commands() {
  static const DescriptionMap table(builtin_slash_commands().begin(), builtin_slash_commands().end());
  return table;
}

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = core::read_file(path);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The command name of a command file: the file name without its final ".md",
// where a name without a dot, or whose only dot leads, has no extension.
std::optional<std::string> command_name(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  if (file_name.substr(dot + 1) != "md") return std::nullopt;
  std::string stem = file_name.substr(0, dot);
  if (stem.empty() || !core::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

void add_command_files(const fs::path& dir, DescriptionMap& found) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    auto name = command_name(it->path().filename().string());
    if (!name) continue;
    auto text = read_text(it->path());
    if (!text) continue;
    if (auto description = extract_frontmatter_description(*text))
      found.insert_or_assign(*name, *description);
  }
}

void add_skill_folders(const fs::path& dir, DescriptionMap& found) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    // A link to a folder counts as a skill folder.
    if (!fs::is_directory(it->path(), kind_error)) continue;
    const std::string name = it->path().filename().string();
    if (name.empty() || !core::is_valid_utf8(name)) continue;
    auto text = read_text(it->path() / "SKILL.md");
    if (!text) continue;
    if (auto description = extract_frontmatter_description(*text)) found.insert_or_assign(name, *description);
  }
}

// The names a discovered command or skill may not take.
constexpr std::array<std::string_view, 5> kDiscoveryBuiltins = {"compact", "context", "cost", "init",
                                                                "review"};

bool reserved(std::string_view name) {
  return std::find(kDiscoveryBuiltins.begin(), kDiscoveryBuiltins.end(), name) != kDiscoveryBuiltins.end();
}

void list_command_files(const fs::path& dir, std::vector<sessions::SlashCommandInfo>& out) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    auto name = command_name(it->path().filename().string());
    if (!name || reserved(*name)) continue;
    auto text = read_text(it->path());
    out.push_back({*name, text ? extract_frontmatter_description(*text) : std::nullopt});
  }
}

void list_skill_folders(const fs::path& dir, std::vector<sessions::SlashCommandInfo>& out) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!fs::is_directory(it->path(), kind_error)) continue;
    const std::string name = it->path().filename().string();
    if (name.empty() || !core::is_valid_utf8(name) || reserved(name)) continue;
    auto text = read_text(it->path() / "SKILL.md");
    out.push_back({name, text ? extract_frontmatter_description(*text) : std::nullopt});
  }
}

std::string_view trim_chars(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> extract_frontmatter_description(std::string_view text) {
  text = core::trim_start(text);
  if (!text.starts_with("---")) return std::nullopt;
  const auto close = text.find("\n---", 3);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view block = text.substr(3, close - 3);
  while (!block.empty()) {
    const auto newline = block.find('\n');
    std::string_view line = block.substr(0, newline);
    block = newline == std::string_view::npos ? std::string_view() : block.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::trim(line);
    if (!line.starts_with("description:")) continue;
    auto value = trim_chars(trim_chars(core::trim(line.substr(12)), '"'), '\'');
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<fs::path> home_from_environment() {
  return core::home_dir_from_env();
}

const std::vector<std::pair<std::string, std::string>>& builtin_slash_commands() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"clear", "Clear conversation context"},
      {"compact", "Compact conversation to save context"},
      {"context", "Show context usage and token breakdown"},
      {"cost", "Show token usage and costs"},
      {"init", "Initialize project configuration"},
      {"review", "Review code changes"},
      {"pr-comments", "Address PR review comments"},
      {"release-notes", "Generate release notes"},
      {"security-review", "Run a security review"},
      {"insights", "Show project insights"},
      {"extra-usage", "Check extra usage details"},
  };
  return table;
}

std::map<std::string, std::string, std::less<>> custom_slash_command_descriptions(
    const fs::path& working_dir, const std::optional<fs::path>& home) {
  DescriptionMap custom;
  // Later folders win: home commands, project commands, home skills, project skills.
  if (home) add_command_files(*home / ".claude" / "commands", custom);
  add_command_files(working_dir / ".claude" / "commands", custom);
  if (home) add_skill_folders(*home / ".claude" / "skills", custom);
  add_skill_folders(working_dir / ".claude" / "skills", custom);
  return custom;
}

std::vector<sessions::SlashCommandInfo> discover_slash_commands_in_dir(const fs::path& working_dir,
                                                                       const std::optional<fs::path>& home) {
  std::vector<sessions::SlashCommandInfo> commands;
  for (auto name : kDiscoveryBuiltins)
    commands.push_back({std::string(name), builtin_commands().find(name)->second});
  if (home) list_command_files(*home / ".claude" / "commands", commands);
  list_command_files(working_dir / ".claude" / "commands", commands);
  if (home) list_skill_folders(*home / ".claude" / "skills", commands);
  list_skill_folders(working_dir / ".claude" / "skills", commands);
  return commands;
}

std::vector<sessions::SlashCommandInfo> describe_slash_commands(const std::vector<std::string>& names,
                                                                const fs::path& working_dir,
                                                                const std::optional<fs::path>& home) {
  const DescriptionMap custom = custom_slash_command_descriptions(working_dir, home);

  std::vector<sessions::SlashCommandInfo> described;
  described.reserve(names.size());
  for (const auto& name : names) {
    sessions::SlashCommandInfo info{name, std::nullopt};
    if (auto builtin = builtin_commands().find(name); builtin != builtin_commands().end()) {
      info.description = builtin->second;
    } else if (auto found = custom.find(name); found != custom.end()) {
      info.description = found->second;
    } else if (auto colon = name.find(':'); colon != std::string::npos) {
      info.description = name.substr(0, colon) + " plugin command";
    }
    described.push_back(std::move(info));
  }
  return described;
}

}  // namespace tavrin::engine::host_ops

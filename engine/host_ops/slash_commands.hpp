#pragma once

// Descriptions of the slash commands an agent reports: a built-in table, the
// user's and the project's command files (`.claude/commands/*.md`) and skills
// (`.claude/skills/*/SKILL.md`), and the naming rule of plugin commands.
// Everything is read afresh on every call.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sessions/session_ops.hpp"

namespace tavrin::engine::host_ops {

/// One description per name, in the order given: the built-in one, else the
/// custom one (project skill over home skill over project command over home
/// command), else "{prefix} plugin command" for a name with ":", else none.
/// `home` is the home folder, when there is one.
std::vector<sessions::SlashCommandInfo> describe_slash_commands(
    const std::vector<std::string>& names, const std::filesystem::path& working_dir,
    const std::optional<std::filesystem::path>& home);

/// The built-in commands with their descriptions, in the order they are listed.
const std::vector<std::pair<std::string, std::string>>& builtin_slash_commands();

/// Descriptions of the custom commands and skills found under `home` and
/// `working_dir`, by name: project skill over home skill over project command
/// over home command.
std::map<std::string, std::string, std::less<>> custom_slash_command_descriptions(
    const std::filesystem::path& working_dir, const std::optional<std::filesystem::path>& home);

/// The description of a text's leading front-matter block: the first
/// non-empty `description:` value (quotes removed), or none.
std::optional<std::string> extract_frontmatter_description(std::string_view text);

/// The slash commands offered for a working directory: the five built-ins
/// (compact, context, cost, init, review) with their descriptions, then every
/// command file of the home's and the directory's `.claude/commands`, then
/// every skill folder of the home's and the directory's `.claude/skills`
/// (without `SKILL.md` it has no description), each in directory order.
/// Only the built-in names are withheld; other repeats are all listed.
std::vector<sessions::SlashCommandInfo> discover_slash_commands_in_dir(
    const std::filesystem::path& working_dir, const std::optional<std::filesystem::path>& home);

/// The home folder as `HOME` names it: set, valid UTF-8 and not empty; none otherwise.
std::optional<std::filesystem::path> home_from_environment();

}  // namespace tavrin::engine::host_ops

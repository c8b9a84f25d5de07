#pragma once

// Where Claude Code keeps a conversation's transcript in a configuration
// folder: `projects/<project folder>/<conversation id>.jsonl`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::adapters::claude {

/// The project folder name of a working directory: the text (invalid UTF-8
/// replaced) with every character that is not an ASCII letter or digit
/// replaced by "-".
std::string claude_project_folder_name(std::string_view working_directory);

/// `<id>.jsonl` under `<config>/projects`: first in the working directory's
/// own project folder (skipped when the directory is empty: none known), then
/// in every project folder in listing order; only a
/// regular file counts (a symbolic link is not followed). None when absent or
/// `projects` cannot be listed.
std::optional<std::filesystem::path> find_claude_transcript(const std::filesystem::path& config_dir,
                                                            std::string_view working_directory,
                                                            std::string_view conversation_id);

}  // namespace tavrin::adapters::claude

#pragma once

// Turning a program name or a configured path into the path of an executable
// file, before an agent's program (or a tool that installs or updates it) is
// started. Nothing here fails or logs: every problem ends in "not found", and
// the caller decides what that means.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::agents {

/// True when `path` names a regular file (links followed); false on any error.
bool is_regular_file(const std::filesystem::path& path);
/// True when `path` names a regular file with an execute bit (owner, group or
/// other); false on any error.
bool is_executable_file(const std::filesystem::path& path);
/// The path, made absolute against the working directory, when it names an
/// executable regular file; otherwise none.
std::optional<std::string> executable_file_path(const std::filesystem::path& path);

/// True for text that starts with "/" or has a directory part ("./x", "a/b").
bool is_path_like(std::string_view text);

/// A path-like input checked directly; a bare name asked of `which` (10 s
/// limit, standard input from the null device), whose first output line is
/// returned without a further check.
std::optional<std::string> locate_with_which(std::string_view name_or_path);

/// `override_path` (or else `default_name`) as `locate_with_which` finds it
/// and checks it, falling back for a bare name to a scan of `PATH` (an empty
/// entry is the working directory). A path-like override that is missing
/// gives none, whatever the default name would give.
std::optional<std::string> find_program(std::string_view default_name,
                                        const std::optional<std::string>& override_path);

}  // namespace tavrin::engine::agents

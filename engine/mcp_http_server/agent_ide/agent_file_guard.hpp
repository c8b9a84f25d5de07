#pragma once

// Paths that agents send are confined to the calling session's working
// directory: lexically first (no ".." above the directory, absolute paths
// only under it), then by walking the path from the canonical directory one
// component at a time with descriptor-relative opens that never follow a
// symbolic link, accepting only a regular file.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/process.hpp"
#include "core/result.hpp"

namespace tavrin::engine::mcp_http_server::agent_ide {

/// Why a guarded access was refused.
struct AgentFileError {
  enum class Kind { NotFound, OutsideWorktree, Symlink, NotAFile, Invalid, Unsupported, Io };
  Kind kind = Kind::NotFound;
  /// Invalid: the message; Io: the system's error text.
  std::string message;
};

/// A route's failure: status, code and message.
struct IdeRouteError {
  std::uint16_t status = 500;
  std::string code;
  std::string message;
};

/// An opened regular file and the metadata of its descriptor.
struct OpenedFile {
  core::OwnedFd fd;
  struct stat metadata {};
};

/// The path with "." and ".." resolved without touching the file system;
/// none when ".." would climb above the start.
std::optional<std::filesystem::path> normalize_lexically(const std::filesystem::path& path);

/// Opens `relative` below `root` (absolute and canonical) component by
/// component without following links; only a regular file is accepted.
/// Blocking.
Result<OpenedFile, AgentFileError> open_beneath(const std::filesystem::path& root,
                                                const std::filesystem::path& relative);

/// The fixed reply of a refusal, naming `display_path`.
IdeRouteError agent_file_error_reply(const AgentFileError& error, std::string_view display_path);

/// The agent's path as (absolute path on the stored working directory,
/// relative path), once it proved to name a regular file inside the
/// directory without crossing a link. Blocking.
Result<std::pair<std::filesystem::path, std::filesystem::path>, IdeRouteError> resolve_agent_path(
    std::string_view path, const std::filesystem::path& stored_dir,
    const std::filesystem::path& canonical_dir);

}  // namespace tavrin::engine::mcp_http_server::agent_ide

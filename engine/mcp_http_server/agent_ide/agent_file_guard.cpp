#include "engine/mcp_http_server/agent_ide/agent_file_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/io_error.hpp"

namespace tavrin::engine::mcp_http_server::agent_ide {

namespace {

AgentFileError error_of(AgentFileError::Kind kind, std::string message = {}) {
  return AgentFileError{kind, std::move(message)};
}

// The names of a relative path as the platform splits it: repeated separators
// make no component, and "." counts only at the very start.
std::optional<std::vector<std::string>> plain_names(const std::filesystem::path& relative) {
  if (relative.has_root_path()) return std::nullopt;
  std::vector<std::string> names;
  bool first = true;
  for (const auto& element : relative) {
    const std::string name = element.string();
    if (name.empty()) continue;
    if (name == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    if (name == "..") return std::nullopt;
    names.push_back(name);
  }
  return names;
}

AgentFileError map_open_error(int error, int dir_fd, const std::string& name) {
  switch (error) {
    case ENOENT:
      return error_of(AgentFileError::Kind::NotFound);
    case ENOTDIR: {
      struct stat entry {};
      if (::fstatat(dir_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
        return error_of(AgentFileError::Kind::Symlink);
      }
      return error_of(AgentFileError::Kind::NotFound);
    }
    case ELOOP:
    case EMLINK:
      return error_of(AgentFileError::Kind::Symlink);
    default:
      return error_of(AgentFileError::Kind::Io, core::os_error_text(error));
  }
}

}  // namespace

std::optional<std::filesystem::path> normalize_lexically(const std::filesystem::path& path) {
  std::filesystem::path out;
  std::vector<std::filesystem::path> names;
  bool rooted = false;
  for (const auto& element : path) {
    if (element == "/") {
      rooted = true;
      names.clear();
    } else if (element.empty() || element == ".") {
      continue;
    } else if (element == "..") {
      if (names.empty()) return std::nullopt;
      names.pop_back();
    } else {
      names.push_back(element);
    }
  }
  if (rooted) out = "/";
  for (const auto& name : names) out /= name;
  return out;
}

Result<OpenedFile, AgentFileError> open_beneath(const std::filesystem::path& root,
                                                const std::filesystem::path& relative) {
  auto names = plain_names(relative);
  if (!names)
    return unexpected(
        error_of(AgentFileError::Kind::Invalid, "path has a component other than a plain name"));
  if (names->empty()) return unexpected(error_of(AgentFileError::Kind::NotAFile));
  std::vector<std::string> walk;
  if (!root.is_absolute()) {
    return unexpected(error_of(AgentFileError::Kind::Invalid, "the root must be an absolute canonical path"));
  }
  for (auto it = std::next(root.begin()); it != root.end(); ++it) {
    const std::string name = it->string();
    if (name.empty()) continue;
    if (name == "." || name == "..") {
      return unexpected(
          error_of(AgentFileError::Kind::Invalid, "the root must be an absolute canonical path"));
    }
    walk.push_back(name);
  }
  walk.insert(walk.end(), names->begin(), std::prev(names->end()));
  const std::string last = names->back();

  core::OwnedFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return unexpected(error_of(AgentFileError::Kind::Io, core::os_error_text(errno)));
  for (const auto& name : walk) {
    if (name.find('\0') != std::string::npos)
      return unexpected(error_of(AgentFileError::Kind::Invalid, "path contains NUL"));
    const int next = ::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
    if (next < 0) return unexpected(map_open_error(errno, dir.get(), name));
    dir.reset(next);
  }
  if (last.find('\0') != std::string::npos)
    return unexpected(error_of(AgentFileError::Kind::Invalid, "path contains NUL"));
  core::OwnedFd file(::openat(dir.get(), last.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return unexpected(map_open_error(errno, dir.get(), last));
  OpenedFile opened;
  if (::fstat(file.get(), &opened.metadata) != 0) {
    return unexpected(error_of(AgentFileError::Kind::Io, core::os_error_text(errno)));
  }
  if (!S_ISREG(opened.metadata.st_mode)) return unexpected(error_of(AgentFileError::Kind::NotAFile));
  opened.fd = std::move(file);
  return opened;
}

IdeRouteError agent_file_error_reply(const AgentFileError& error, std::string_view path) {
  switch (error.kind) {
    case AgentFileError::Kind::NotFound:
      return {404, "file_not_found", fmt::format("{} does not exist", path)};
    case AgentFileError::Kind::OutsideWorktree:
      return {403, "path_not_allowed", fmt::format("{} is outside the calling session's worktree", path)};
    case AgentFileError::Kind::Symlink:
      return {403, "path_not_allowed",
              fmt::format("{}: goes through a symlink; agent tools never follow symlinks", path)};
    case AgentFileError::Kind::NotAFile:
      return {400, "not_a_file", fmt::format("{} is not a regular file", path)};
    case AgentFileError::Kind::Invalid:
      return {400, "validation_error", error.message};
    case AgentFileError::Kind::Unsupported:
      return {501, "unsupported_platform",
              "agent file access needs a descriptor-relative no-follow open, which this platform does not "
              "have yet; "
              "open the file yourself"};
    case AgentFileError::Kind::Io:
      return {400, "path_unreadable", fmt::format("{}: {}", path, error.message)};
  }
  return {500, "internal_error", error.message};
}

Result<std::pair<std::filesystem::path, std::filesystem::path>, IdeRouteError> resolve_agent_path(
    std::string_view path, const std::filesystem::path& stored_dir,
    const std::filesystem::path& canonical_dir) {
  auto refuse = [&](AgentFileError::Kind kind, std::string message = {}) {
    return unexpected(agent_file_error_reply(error_of(kind, std::move(message)), path));
  };
  if (path.empty()) return refuse(AgentFileError::Kind::Invalid, "path is required");
  std::filesystem::path relative;
  if (path.starts_with('/')) {
    auto normal = normalize_lexically(std::filesystem::path(path));
    auto stored = normalize_lexically(stored_dir);
    auto canonical = normalize_lexically(canonical_dir);
    if (!normal || !stored || !canonical) return refuse(AgentFileError::Kind::OutsideWorktree);
    auto strip = [&](const std::filesystem::path& base) -> std::optional<std::filesystem::path> {
      auto p = normal->begin();
      for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty()) continue;
        if (p == normal->end() || *p != *b) return std::nullopt;
      }
      std::filesystem::path rest;
      for (; p != normal->end(); ++p) rest /= *p;
      return rest;
    };
    auto rest = strip(*stored);
    if (!rest) rest = strip(*canonical);
    if (!rest) return refuse(AgentFileError::Kind::OutsideWorktree);
    relative = *rest;
  } else {
    relative = std::filesystem::path(path);
  }
  std::vector<std::string> kept;
  for (const auto& element : relative) {
    const std::string name = element.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (kept.empty()) return refuse(AgentFileError::Kind::OutsideWorktree);
      kept.pop_back();
    } else if (name == "/") {
      return refuse(AgentFileError::Kind::OutsideWorktree);
    } else {
      kept.push_back(name);
    }
  }
  if (kept.empty()) return refuse(AgentFileError::Kind::NotAFile);
  std::filesystem::path joined;
  for (const auto& name : kept) joined /= name;
  auto opened = open_beneath(canonical_dir, joined);
  if (!opened) return unexpected(agent_file_error_reply(opened.error(), path));
  return std::pair{stored_dir / joined, joined};
}

}  // namespace tavrin::engine::mcp_http_server::agent_ide

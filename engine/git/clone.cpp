#include "engine/git/clone.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/io_error.hpp"
#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/forge_remote.hpp"
#include "engine/git/runners.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

Result<CloneOutcome, GitError> fresh_clone(std::string_view url, const fs::path& dest) {
  fs::path parent = dest.parent_path();
  if (!dest.has_relative_path() || !dest.has_parent_path()) {
    return unexpected(GitError("clone destination must have a parent directory"));
  }
  GitCommand command = git_command();
  if (auto ssh = batch_ssh_command(parent)) command.env("GIT_SSH_COMMAND", *ssh);
  command.current_dir(parent).args({"clone", "--", url, dest.string()});
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("clone", output.error().message));
  if (!output->success()) {
    std::string err(core::trim(output->stderr_text()));
    std::string message = err.empty() ? "git clone failed" : "git clone failed: " + err;
    // Credentials in the address never reach the client.
    return unexpected(GitError(git::redact_remote_in_message(message, url)));
  }
  return CloneOutcome{false};
}

Result<CloneOutcome, GitError> existing_clone(std::string_view url, const fs::path& dest) {
  struct stat info {};
  if (::lstat(dest.c_str(), &info) != 0) {
    return unexpected(GitError("failed to inspect clone destination: " + core::os_error_text(errno)));
  }
  if (!S_ISDIR(info.st_mode)) return unexpected(GitError("clone destination already exists"));

  auto top = git_command().current_dir(dest).args({"rev-parse", "--show-toplevel"}).output();
  if (!top) return unexpected(GitError("failed to inspect clone destination: " + top.error().message));
  if (!top->success())
    return unexpected(GitError("clone destination already exists and is not a Git repository"));
  std::error_code error;
  fs::path top_level = fs::canonical(std::string(core::trim(top->stdout_text())), error);
  if (error)
    return unexpected(
        GitError("failed to resolve existing repository: " + core::os_error_text(error.value())));
  fs::path canonical_dest = fs::canonical(dest, error);
  if (error)
    return unexpected(GitError("failed to resolve clone destination: " + core::os_error_text(error.value())));
  if (top_level != canonical_dest) {
    return unexpected(GitError("clone destination already exists and is not a repository root"));
  }

  auto origin = git_command().current_dir(dest).args({"remote", "get-url", "origin"}).output();
  if (!origin)
    return unexpected(GitError("failed to inspect existing repository origin: " + origin.error().message));
  if (!origin->success())
    return unexpected(GitError("clone destination already exists without an origin remote"));
  if (same_remote(core::trim(origin->stdout_text()), url)) return CloneOutcome{true};
  return unexpected(GitError("clone destination already contains a different repository"));
}

}  // namespace

Result<CloneOutcome, GitError> clone_into_path(std::string_view url, const fs::path& dest) {
  struct stat info {};
  if (::stat(dest.c_str(), &info) != 0) return fresh_clone(url, dest);
  return existing_clone(url, dest);
}

bool same_remote(std::string_view a, std::string_view b) {
  auto first = git::parse_forge_remote(a);
  auto second = git::parse_forge_remote(b);
  if (!first || !second) return false;
  return first->host == second->host && first->port == second->port && first->path == second->path;
}

fs::path expand_tilde(std::string_view path, const std::optional<fs::path>& home) {
  if (!home) return fs::path(path);
  if (path == "~") return *home;
  if (path.starts_with("~/") || path.starts_with("~\\")) {
    std::string_view rest = path.substr(2);
    while (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
    return *home / rest;
  }
  return fs::path(path);
}

}  // namespace tavrin::engine::git

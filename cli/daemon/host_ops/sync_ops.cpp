// Moving commits between a working directory and its remotes or branches:
// pull, push and fetch, in the foreground or as the throttled background fetch.

#include <algorithm>
#include <cctype>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "core/text.hpp"
#include "engine/git/network.hpp"
#include "engine/git/pull.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A full 40- or 64-digit commit id, lower-cased; none for anything else.
std::optional<std::string> full_commit_id(std::string_view text) {
  text = core::trim(text);
  if (text.size() != 40 && text.size() != 64) return std::nullopt;
  std::string id(text);
  for (char& c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

}  // namespace

Outcome CliHostOps::git_pull(std::string working_dir, bool rebase, bool autostash,
                             std::optional<std::string> remote, std::optional<std::string> branch) {
  return git_record(*runtime_, [dir = std::move(working_dir), remote = std::move(remote),
                                branch = std::move(branch), rebase, autostash] {
    return git::pull(dir, view(remote), view(branch), rebase, autostash);
  });
}

Outcome CliHostOps::git_push(std::string working_dir, bool force_with_lease,
                             std::optional<std::string> force_with_lease_expected_sha) {
  std::optional<std::string> expected;
  // Without a lease the expected id is not looked at.
  if (force_with_lease && force_with_lease_expected_sha) {
    expected = full_commit_id(*force_with_lease_expected_sha);
    if (!expected) {
      return unexpected(std::string(
          "invalid ref: force_with_lease_expected_sha must be a full 40- or 64-character hex commit id"));
    }
  }
  return git_done(*runtime_,
                  [dir = std::move(working_dir), force_with_lease, expected = std::move(expected)] {
                    return git::push(dir, force_with_lease, view(expected));
                  });
}

Outcome CliHostOps::git_fetch(std::string working_dir, std::optional<std::string> remote, bool prune,
                              bool all_remotes) {
  return git_done(*runtime_, [dir = std::move(working_dir), remote = std::move(remote), prune, all_remotes] {
    return git::fetch(dir, view(remote), prune, all_remotes);
  });
}

engine::host_ops::HostFetchResult CliHostOps::git_fetch_background(std::string working_dir,
                                                                   std::optional<std::string> remote,
                                                                   bool prune, bool all_remotes) {
  auto outcome = git::run_git_operation(
      *runtime_, [dir = std::move(working_dir), remote = std::move(remote), prune, all_remotes] {
        return git::background_fetch(dir, view(remote), prune, all_remotes);
      });
  if (!outcome) return unexpected(std::move(outcome.error().message));
  return std::move(*outcome);
}

}  // namespace tavrin::cli::daemon

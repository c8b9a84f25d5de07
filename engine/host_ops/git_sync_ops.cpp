#include "engine/host_ops/git_sync_ops.hpp"

#include <cctype>

#include "core/text.hpp"
#include "engine/git/history/branch_changes.hpp"
#include "engine/git/network.hpp"
#include "engine/git/pull.hpp"
#include "engine/git/tags.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

namespace {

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

HostOpResult git_pull(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                      std::string working_dir, bool rebase, bool autostash, std::optional<std::string> remote,
                      std::optional<std::string> branch) {
  return git_record(runtime, [gate, dir = std::move(working_dir), remote = std::move(remote),
                              branch = std::move(branch), rebase, autostash] {
    return git::pull(dir, optional_view(remote), optional_view(branch), rebase, autostash, gate);
  });
}

HostOpResult git_push(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                      std::string working_dir, bool force_with_lease,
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
  return git_done(runtime,
                  [gate, dir = std::move(working_dir), force_with_lease, expected = std::move(expected)] {
                    return git::push(dir, force_with_lease, optional_view(expected), gate);
                  });
}

HostOpResult git_fetch(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                       std::string working_dir, std::optional<std::string> remote, bool prune,
                       bool all_remotes) {
  return git_done(runtime,
                  [gate, dir = std::move(working_dir), remote = std::move(remote), prune, all_remotes] {
                    return git::fetch(dir, optional_view(remote), prune, all_remotes, gate);
                  });
}

HostFetchResult git_fetch_background(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                                     std::string working_dir, std::optional<std::string> remote, bool prune,
                                     bool all_remotes) {
  auto outcome = git::run_git_operation(
      runtime, [gate, dir = std::move(working_dir), remote = std::move(remote), prune, all_remotes] {
        return git::background_fetch(dir, optional_view(remote), prune, all_remotes, gate);
      });
  if (!outcome) return unexpected(std::move(outcome.error().message));
  return std::move(*outcome);
}

HostOpResult git_publish_branch(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                                std::string working_dir, std::string remote) {
  return git_done(runtime, [gate, dir = std::move(working_dir), remote = std::move(remote)] {
    return git::history::publish_branch(dir, remote, gate);
  });
}

HostOpResult git_push_tag(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                          std::string working_dir, std::string remote, std::string name) {
  return git_done(runtime, [gate, dir = std::move(working_dir), remote = std::move(remote),
                            name = std::move(name)] { return git::push_tag(dir, remote, name, gate); });
}

}  // namespace tavrin::engine::host_ops

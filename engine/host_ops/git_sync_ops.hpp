#pragma once

// Moving commits between a working directory and its remotes: pull, push,
// fetch in the foreground or as the throttled background fetch, publishing
// the checked-out branch and pushing a tag. Every one registers in the fetch
// gate it is given, so background fetches keep out of the user's way.

#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The pull's outcome.
HostOpResult git_pull(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                      std::string working_dir, bool rebase, bool autostash, std::optional<std::string> remote,
                      std::optional<std::string> branch);
/// Pushes the current branch; no data. With a lease, an expected id that is
/// not a full 40- or 64-digit commit id fails before git is asked; without
/// one the expected id is not looked at.
HostOpResult git_push(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                      std::string working_dir, bool force_with_lease,
                      std::optional<std::string> force_with_lease_expected_sha);
/// An explicit fetch; no data.
HostOpResult git_fetch(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                       std::string working_dir, std::optional<std::string> remote, bool prune,
                       bool all_remotes);
/// A fetch the system starts itself: ran, or skipped and why.
HostFetchResult git_fetch_background(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                                     std::string working_dir, std::optional<std::string> remote, bool prune,
                                     bool all_remotes);
/// Pushes the checked-out branch to `remote` as its upstream; no data.
HostOpResult git_publish_branch(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                                std::string working_dir, std::string remote);
/// Pushes tag `name` to `remote`; no data.
HostOpResult git_push_tag(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                          std::string working_dir, std::string remote, std::string name);

}  // namespace tavrin::engine::host_ops

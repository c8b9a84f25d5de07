#pragma once

// The stashes of a working directory for a remote user: saving, listing,
// showing, popping, applying and dropping one by its index.

#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// Stashes the changes (untracked files too when asked); no data.
HostOpResult git_stash_push(core::Runtime& runtime, std::string working_dir,
                            std::optional<std::string> message, bool include_untracked);
/// The stashes, newest first.
HostOpResult git_stash_list(core::Runtime& runtime, std::string working_dir);
/// What stash `index` holds.
HostOpResult git_stash_show(core::Runtime& runtime, std::string working_dir, std::uint64_t index);
/// Applies and drops stash `index`; no data.
HostOpResult git_stash_pop(core::Runtime& runtime, std::string working_dir, std::uint64_t index);
/// Applies stash `index` and keeps it; no data.
HostOpResult git_stash_apply(core::Runtime& runtime, std::string working_dir, std::uint64_t index);
/// Drops stash `index`; no data.
HostOpResult git_stash_drop(core::Runtime& runtime, std::string working_dir, std::uint64_t index);

}  // namespace tavrin::engine::host_ops

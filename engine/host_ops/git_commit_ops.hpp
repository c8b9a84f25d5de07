#pragma once

// Actions on one commit of the history for a remote user: checking it out
// detached, resetting to it, cherry-picking or reverting it, and tagging it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// A detached checkout of `hash`; no data.
HostOpResult git_checkout_commit(core::Runtime& runtime, std::string working_dir, std::string hash);
/// Only "soft", "mixed" and "hard" (exactly) are modes; anything else fails
/// with "invalid reset mode: {mode}" before git is asked. No data.
HostOpResult git_reset_to(core::Runtime& runtime, std::string working_dir, std::string hash,
                          std::string mode);
/// The cherry-pick's outcome.
HostOpResult git_cherry_pick(core::Runtime& runtime, std::string working_dir, std::string hash);
/// The revert's outcome; `mainline` picks the parent of a merge.
HostOpResult git_revert(core::Runtime& runtime, std::string working_dir, std::string hash,
                        std::optional<std::uint32_t> mainline);
/// Tags `hash` as `name`, annotated with `message` when asked; no data.
HostOpResult git_tag_create(core::Runtime& runtime, std::string working_dir, std::string name,
                            std::string hash, std::optional<std::string> message, bool annotated);
/// Deletes tag `name`; no data.
HostOpResult git_tag_delete(core::Runtime& runtime, std::string working_dir, std::string name);

}  // namespace tavrin::engine::host_ops

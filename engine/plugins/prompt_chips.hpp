#pragma once

// The composer's chips of a user message turned into text for the agent:
// linked-task chips become context blocks and skill chips skill blocks, put
// in front of the user's own text with a blank line between the parts. A chip
// that cannot be delivered becomes a notice for the user, never an error.
//
// This host has neither a task provider cache nor a skill snapshot of the
// plugin store yet, so every deliverable chip ends in its notice: a linked
// task as one that could not be loaded, the skills as an unavailable plugins
// layer. Ordering, de-duplication, the linked-task cap and the notices of bad
// chips are the real rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_row.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::plugins {

/// Most linked-task chips considered for one message.
inline constexpr std::size_t kMaxLinkedTasks = 3;

/// What the agent receives for a message, the notices for the user, and
/// where the user's own text starts in it (UTF-16 code units).
struct ExpandedPrompt {
  std::string delivered_text;
  std::vector<std::string> notices;
  std::uint64_t prefix_utf16_len = 0;
};

/// A task of an external provider named by a chip, all parts trimmed.
struct LinkedTaskReference {
  std::string provider;  ///< "github", "jira" or "linear"
  std::string instance_id;
  std::optional<std::string> container_id;
  std::string external_id;
  friend bool operator==(const LinkedTaskReference&, const LinkedTaskReference&) = default;
};

/// The reference of a task chip: no `task_id`, a `provider` of "github",
/// "jira" or "linear", non-empty `instance_id` and `external_id`, and an extra
/// `container_id` text (required for GitHub, non-empty when present).
std::optional<LinkedTaskReference> parse_task_chip(const core::ContextItem& chip);

/// The container id trimmed, and lower-cased for GitHub.
std::optional<std::string> normalize_container_id(const LinkedTaskReference& reference);

/// The text on one line: CR LF and CR become LF, other control characters
/// go, then every LF becomes a space.
std::string single_line_text(std::string_view text);

/// "Linked task {} could not be loaded ({}): {}", each part on one line.
std::string task_chip_notice(std::string_view label, std::string_view code, std::string_view message);

/// The chips in `offset` order; chips without one after those with one, ties
/// in list order.
std::vector<const core::ContextItem*> order_chips_by_offset(const std::vector<core::ContextItem>& chips);

/// Expands the chips of one message. Absent or empty chips deliver the text
/// unchanged with no notices and no prefix.
ExpandedPrompt expand_prompt_chips(AppContext& ctx, std::string_view text,
                                   const std::optional<std::vector<core::ContextItem>>& chips);

}  // namespace tavrin::engine::plugins

#pragma once

// Attachments and context items point into their message's text by offset,
// counted in UTF-16 code units (the front end's unit). When text is put in
// front of a message on its way to the agent, the agent's copies of both
// lists move behind it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session_row.hpp"

namespace tavrin::engine::sessions {

/// The adapter's copies of both lists with every present offset moved by
/// `shift`, saturating at the largest value. An absent list stays absent.
std::pair<std::optional<std::vector<core::AttachmentInput>>, std::optional<std::vector<core::ContextItem>>>
shift_message_entry_offsets(const std::optional<std::vector<core::AttachmentInput>>& attachments,
                            const std::optional<std::vector<core::ContextItem>>& context_items,
                            std::uint64_t shift);

/// The number of UTF-16 code units of UTF-8 text (an invalid byte counts as one).
std::uint64_t utf16_units(std::string_view text);

}  // namespace tavrin::engine::sessions

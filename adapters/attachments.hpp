#pragma once

// The one prompt text a user message becomes for agents that take plain text
// turns: inline references ("@path", "[skill: name]") are written into the
// message at their positions, everything else is listed in a block after it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_row.hpp"

namespace tavrin::adapters {

/// A file the user picked; `offset` places it inside the message, counted
/// in UTF-16 code units.
struct PromptFileRef {
  std::optional<std::uint64_t> offset;
  std::string path;
};

/// The prompt text of a message with its images (already stored as files),
/// file references and context items ("skill" and "task" kinds count). Pure;
/// never fails.
std::string build_prompt_attachments(std::string_view text, const std::vector<std::string>& image_paths,
                                     const std::vector<PromptFileRef>& file_refs,
                                     const std::vector<core::ContextItem>& context_items);

}  // namespace tavrin::adapters

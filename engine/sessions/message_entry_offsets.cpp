#include "engine/sessions/message_entry_offsets.hpp"

#include <limits>

#include "adapters/unicode_text.hpp"

namespace tavrin::engine::sessions {

namespace {

std::optional<std::uint64_t> shifted(const std::optional<std::uint64_t>& offset, std::uint64_t shift) {
  if (!offset) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return *offset > kMax - shift ? kMax : *offset + shift;
}

}  // namespace

std::pair<std::optional<std::vector<core::AttachmentInput>>, std::optional<std::vector<core::ContextItem>>>
shift_message_entry_offsets(const std::optional<std::vector<core::AttachmentInput>>& attachments,
                            const std::optional<std::vector<core::ContextItem>>& context_items,
                            std::uint64_t shift) {
  auto moved_attachments = attachments;
  if (moved_attachments) {
    for (auto& entry : *moved_attachments) entry.offset = shifted(entry.offset, shift);
  }
  auto moved_items = context_items;
  if (moved_items) {
    for (auto& item : *moved_items) item.offset = shifted(item.offset, shift);
  }
  return {std::move(moved_attachments), std::move(moved_items)};
}

std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const adapters::CodePoint point = adapters::decode_utf8_at(text, at);
    units += adapters::utf16_length(point.value);
    at += point.length;
  }
  return units;
}

}  // namespace tavrin::engine::sessions

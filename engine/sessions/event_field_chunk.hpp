#pragma once

// One large text field of one stored session-log row, served in bounded
// chunks so a view can page through a long tool output or input without
// loading it whole. Nothing at or beyond 2 MiB of a field is ever served.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::engine::sessions {

/// Largest chunk served at once.
inline constexpr std::size_t kEventFieldChunkMax = 65536;
/// No byte at or beyond this offset of a field is served (2 MiB).
inline constexpr std::uint64_t kEventFieldServerCap = 2097152;

struct EventFieldChunk {
  std::uint64_t sequence = 0;
  std::string field;
  std::uint64_t offset = 0;
  std::uint64_t bytes_returned = 0;
  std::uint64_t total_bytes = 0;
  std::string data;
  bool has_more = false;
  bool truncated_at_server = false;
};

/// Why a chunk could not be served; `code` is one of "invalid_field",
/// "sequence_not_found", "offset_out_of_range", "offset_exceeds_max_expand"
/// or "read_error".
struct EventFieldError {
  std::string code;
};

/// Reads `field` ("content.text", "content.output", "content.error" or
/// "content.input") of the row with `sequence` in the log at `path`, from byte
/// `offset`, at most `max_chunk` bytes (absent or above 65536: 65536). Both
/// ends of the chunk sit on character boundaries. `content.input` that is not
/// a string is served as its compact JSON text; an absent field, or a
/// non-string value of the others, is empty.
Result<EventFieldChunk, EventFieldError> read_event_field_chunk(
    const std::filesystem::path& path, std::uint64_t sequence, std::string_view field, std::uint64_t offset,
    std::optional<std::size_t> max_chunk = std::nullopt);

}  // namespace tavrin::engine::sessions

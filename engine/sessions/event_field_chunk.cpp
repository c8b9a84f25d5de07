#include "engine/sessions/event_field_chunk.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/sessions/session_tasks.hpp"

namespace tavrin::engine::sessions {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "tavrin_engine::session_data";
constexpr std::array<std::string_view, 4> kFields{"content.text", "content.output", "content.error",
                                                  "content.input"};

bool has_sequence(const json& row, std::uint64_t sequence) {
  if (!row.is_object()) return false;
  auto it = row.find("sequence");
  if (it == row.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == sequence;
  if (it->is_number_integer()) return it->get<std::int64_t>() >= 0 && it->get<std::uint64_t>() == sequence;
  return false;
}

std::string field_text(const json& row, std::string_view field) {
  auto content = row.find("content");
  if (content == row.end() || !content->is_object()) return {};
  const std::string key(field.substr(field.find('.') + 1));
  auto value = content->find(key);
  if (value == content->end()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (field == "content.input") return value->dump(-1, ' ', false, json::error_handler_t::replace);
  return {};
}

// Moves a position back to the first byte of the character it falls in.
std::size_t char_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

Result<EventFieldChunk, EventFieldError> read_event_field_chunk(const std::filesystem::path& path,
                                                                std::uint64_t sequence,
                                                                std::string_view field, std::uint64_t offset,
                                                                std::optional<std::size_t> max_chunk) {
  if (std::find(kFields.begin(), kFields.end(), field) == kFields.end())
    return unexpected(EventFieldError{"invalid_field"});
  auto rows = read_jsonl_values(path);
  if (!rows) {
    log::warn(kTarget, "read_event_field_chunk read_jsonl_by_sequences failed: {}", rows.error().display());
    return unexpected(EventFieldError{"read_error"});
  }
  auto row =
      std::find_if(rows->begin(), rows->end(), [&](const json& r) { return has_sequence(r, sequence); });
  if (row == rows->end()) return unexpected(EventFieldError{"sequence_not_found"});

  const std::string text = field_text(*row, field);
  const std::uint64_t total = text.size();
  if (offset > total) return unexpected(EventFieldError{"offset_out_of_range"});
  if (offset >= kEventFieldServerCap) return unexpected(EventFieldError{"offset_exceeds_max_expand"});
  const std::size_t chunk = std::min(max_chunk.value_or(kEventFieldChunkMax), kEventFieldChunkMax);

  std::uint64_t end = std::min<std::uint64_t>(offset + chunk, total);
  const bool truncated = total > kEventFieldServerCap && end >= kEventFieldServerCap;
  end = std::min(end, kEventFieldServerCap);
  const std::size_t start = char_start(text, static_cast<std::size_t>(offset));
  const std::size_t stop = char_start(text, static_cast<std::size_t>(end));

  EventFieldChunk out;
  out.sequence = sequence;
  out.field = std::string(field);
  out.offset = offset;
  out.data = text.substr(start, stop > start ? stop - start : 0);
  out.bytes_returned = out.data.size();
  out.total_bytes = total;
  out.truncated_at_server = truncated;
  out.has_more = stop < total && !truncated;
  return out;
}

}  // namespace tavrin::engine::sessions

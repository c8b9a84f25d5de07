#include "engine/sessions/event_field_chunk.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/storage/line_file.hpp"
#include "core/text.hpp"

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

// Calls `visit` with each trimmed, non-empty line of complete-line text until it returns true.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = core::trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && visit(line)) return;
  }
}

// The row with the sequence. Rows are written compactly, so only lines that
// hold the sequence member's text are parsed; a log written otherwise is
// parsed whole.
std::optional<json> find_row(std::string_view text, std::uint64_t sequence) {
  const std::string member = "\"sequence\":" + std::to_string(sequence);
  auto holds_member = [&](std::string_view line) {
    for (std::size_t at = line.find(member); at != std::string_view::npos; at = line.find(member, at + 1)) {
      const std::size_t after = at + member.size();
      if (after == line.size() || line[after] < '0' || line[after] > '9') return true;
    }
    return false;
  };
  std::optional<json> found;
  for (const bool quick : {true, false}) {
    for_each_line(text, [&](std::string_view line) {
      if (quick && !holds_member(line)) return false;
      auto value = core::storage::parse_json_line(line);
      if (value && has_sequence(*value, sequence)) found = std::move(value);
      return found.has_value();
    });
    if (found) break;
  }
  return found;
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
  auto bytes = core::read_file(path);
  if (!bytes) {
    log::warn(kTarget, "read_event_field_chunk read_jsonl_by_sequences failed: {}", bytes.error().display());
    return unexpected(EventFieldError{"read_error"});
  }
  auto row = find_row(core::storage::read_complete_lines(*bytes), sequence);
  if (!row) return unexpected(EventFieldError{"sequence_not_found"});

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

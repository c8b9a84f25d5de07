#include "engine/sessions/message_history.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/storage/line_file.hpp"
#include "core/text.hpp"
#include "engine/presentation/presentation_profile.hpp"

namespace tavrin::engine::sessions {

namespace {

using nlohmann::json;

// The preview profile's tool_use mode is plain, which never consults the
// adapter class; the call passes the value for "other" all the same.
constexpr std::uint8_t kPreviewAdapterClass = presentation::kOtherAdapterClass;

void project(json& row, RowProjection projection) {
  switch (projection) {
    case RowProjection::None:
      return;
    case RowProjection::Preview:
      presentation::apply_presentation_profile(row, presentation::PREVIEW_PROFILE, kPreviewAdapterClass);
      return;
    case RowProjection::Presentation:
      row = presentation::summarize_row_value(row);
      return;
  }
}

// Parsing is most of the cost of a large ranges read (about 10 us for a row
// of 1 KiB, so 50 ms for 5,000 of them); thousands of lines are shared out
// among a few threads, each filling its own slots.
constexpr std::size_t kLinesPerParser = 512;
constexpr std::size_t kMaxParsers = 8;

std::vector<std::optional<json>> parse_rows(const std::vector<core::storage::NumberedLine>& lines,
                                            bool preview) {
  std::vector<std::optional<json>> parsed(lines.size());
  auto parse_slice = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const std::string_view text = core::trim(lines[i].text);
      if (text.empty()) continue;
      auto value = core::storage::parse_json_line(text);
      if (!value || !is_message_row(*value)) continue;
      if (preview) project(*value, RowProjection::Preview);
      parsed[i] = std::move(value);
    }
  };
  const std::size_t parsers = std::min(kMaxParsers, (lines.size() + kLinesPerParser - 1) / kLinesPerParser);
  const std::size_t step = parsers > 1 ? (lines.size() + parsers - 1) / parsers : lines.size();
  std::vector<std::jthread> helpers;
  for (std::size_t from = step; from < lines.size(); from += step) {
    const std::size_t to = std::min(from + step, lines.size());
    try {
      helpers.emplace_back(parse_slice, from, to);
    } catch (const std::system_error&) {
      parse_slice(from, to);  // no thread to be had: this one does it
    }
  }
  parse_slice(0, std::min(step, lines.size()));
  helpers.clear();  // joins
  return parsed;
}

}  // namespace

RowProjection projection_from_text(const std::optional<std::string_view>& text) {
  if (text == "presentation") return RowProjection::Presentation;
  if (text == "preview") return RowProjection::Preview;
  return RowProjection::None;
}

bool is_message_row(const json& value) {
  return value.is_object() && !value.contains("schema_version") && value.contains("id") &&
         value.contains("timestamp") && value.contains("content");
}

Result<MessagesPage, core::IoError> read_messages_page(const std::filesystem::path& log,
                                                       std::optional<std::uint64_t> before_offset,
                                                       std::size_t limit, RowProjection projection) {
  auto page = TAVRIN_TRY_VALUE(core::storage::read_jsonl_page(log, before_offset, limit));
  MessagesPage out;
  out.next_cursor = page.next_before;
  for (json& value : page.rows) {
    if (!is_message_row(value)) continue;
    project(value, projection);
    out.messages.push_back(std::move(value));
  }
  return out;
}

std::vector<core::storage::LineRun> select_range_lines(
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  std::erase_if(ranges, [](const auto& pair) { return pair.first == 0 || pair.first > pair.second; });
  // Newest lines win; among equal last lines the longer pair goes first.
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<core::storage::LineRun> runs;
  std::uint64_t budget = MAX_RANGE_LINES;
  for (const auto& [first, last] : ranges) {
    if (budget == 0) break;
    const std::uint64_t lines = last - first + 1;
    if (lines <= budget) {
      runs.push_back({first, last});
      budget -= lines;
    } else {
      runs.push_back({last - budget + 1, last});
      budget = 0;
    }
  }
  // Ascending and merged, so every line is read once.
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<core::storage::LineRun> merged;
  for (const auto& run : runs) {
    if (!merged.empty() && run.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, run.last);
    else
      merged.push_back(run);
  }
  return merged;
}

Result<std::vector<json>, core::IoError> read_messages_ranges(const std::filesystem::path& log,
                                                              const std::vector<core::storage::LineRun>& runs,
                                                              bool preview,
                                                              core::storage::LineIndexCache* indexes) {
  auto lines = TAVRIN_TRY_VALUE(indexes ? indexes->read_lines(log, runs)
                                        : core::storage::read_lines_from_start(log, runs));
  std::vector<std::optional<json>> parsed = parse_rows(lines, preview);
  std::vector<json> rows;
  for (auto& value : parsed)
    if (value) rows.push_back(std::move(*value));
  return rows;
}

}  // namespace tavrin::engine::sessions

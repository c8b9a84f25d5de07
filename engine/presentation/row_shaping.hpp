#pragma once

// Pure building blocks that turn one parsed session-log line into what the
// history views carry: the borrowed row view, bounded summaries of any JSON
// value, the shaped content of a row, its filtered metadata, and the test
// for a tool output that announces a sub-agent session (never cut).

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::presentation {

/// Budget of `shape_row_content` and of `filter_row_metadata`, one per call.
inline constexpr std::uint64_t kSummaryBudget = 3072;
/// Text limit of digest entries.
inline constexpr std::uint64_t kEntryTextLimit = 512;
/// Text limit of presentation items and event summaries.
inline constexpr std::uint64_t kPresentationTextLimit = 2048;

/// A parsed line seen as a row. Borrows the line's value: valid while it lives.
struct RowView {
  /// The row's `sequence` when it is an integer above 0.
  std::optional<std::uint64_t> sequence;
  std::string_view id;
  std::string_view timestamp;
  /// The row's `type`; empty when missing or not text.
  std::string_view type;
  const nlohmann::json* content = nullptr;
  /// The row's `metadata` of whatever JSON type; null when absent.
  const nlohmann::json* metadata = nullptr;
  /// The same value when it is an object; null otherwise.
  const nlohmann::json* metadata_object = nullptr;
  /// Set by a caller to ask that entries made from the view be shaped.
  bool compact = false;
  /// The row's `streaming` when it is a boolean.
  std::optional<bool> streaming;
};

/// The row view of a parsed line; none when the value is not an object, is a
/// header line (has `schema_version`), or lacks a text `id`, a text
/// `timestamp` or an object `content`.
std::optional<RowView> read_row_view(const nlohmann::json& value);

/// A bounded summary of a value: strings cut to at most budget/6 and 512
/// bytes, arrays to their first 40 elements, nesting below depth 5 dropped.
/// Charges what it keeps to `budget` (never below 0); none when the budget is
/// below 8 or the depth is 6 or more. Callers pass depth 0.
std::optional<nlohmann::json> summarize_value(const nlohmann::json& value, std::uint64_t& budget,
                                              std::uint32_t depth = 0);

/// A new object shaping a row's content for display: `text`, `error` and
/// `output` cut to `text_limit` with their `_original_bytes`, attachment and
/// context lists reduced, the tool input summarized with its file paths put
/// back whole, everything else summarized within one 3072-byte budget.
nlohmann::json shape_row_content(const nlohmann::json& content, std::uint64_t text_limit);

/// A new object holding only the metadata keys the views use, summarized.
nlohmann::json filter_row_metadata(const nlohmann::json& metadata);

/// True when a tool output of at most 4096 bytes announces a sub-agent
/// session: a JSON object with `subagent` true and a non-empty `work_item_id`,
/// directly or as the joined text blocks of its `content`.
bool is_subagent_notice(std::string_view text);

}  // namespace tavrin::engine::presentation

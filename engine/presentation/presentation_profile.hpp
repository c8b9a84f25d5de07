#pragma once

// Two ways to make a row value smaller before it goes to a consumer that does
// not need every byte:
//
// - a presentation profile keeps the row's structure and cuts, compacts or
//   removes its long fields in place, recording each shortened field's full
//   size in a `<field>_original_bytes` key;
// - a row summary is a new, smaller row value marked with
//   `presentation_profile` 2 in its metadata.
//
// Callers that apply a profile to a value they are about to send work on a
// copy, so the row value held by an event stays whole for its other consumers.

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::presentation {

struct PresentationProfile {
  /// 0: a tool call's input becomes its JSON text, cut to `tool_input_limit`;
  /// 1: the input is reduced by tool class.
  std::uint32_t tool_input_mode = 0;
  std::uint64_t tool_input_limit = 0;
  std::uint64_t thinking_text_limit = 0;
  std::uint64_t tool_output_limit = 0;
  std::uint64_t tool_error_limit = 0;
  /// Remove a tool result's `output` and `error`, keeping only their sizes.
  bool omit_tool_result_bodies = false;
};

/// For previews: everything long cut to 2 KiB, tool inputs as text.
inline constexpr PresentationProfile PREVIEW_PROFILE{0, 2048, 2048, 2048, 2048, false};
/// For the relay: tool inputs reduced by class, tool result bodies removed
/// (a sub-agent result's output is kept whole), thinking cut to 2 KiB.
inline constexpr PresentationProfile RELAY_PROFILE{1, 0, 2048, 2048, 2048, true};

/// Adapter-family classes passed with a profile: 0 for rows of the claude
/// and codex adapters, 1 for acp, 2 for any other or unknown adapter.
inline constexpr std::uint8_t kClaudeOrCodexClass = 0;
inline constexpr std::uint8_t kAcpClass = 1;
inline constexpr std::uint8_t kOtherAdapterClass = 2;

/// The presentation profile number a summary carries in its metadata.
inline constexpr std::uint32_t kSummaryPresentationProfile = 2;
/// Content budget of a summary, in bytes.
inline constexpr std::uint64_t kSummaryContentBudget = 2048;

/// Applies a profile to a row value in place. A value that is not an object
/// with a text `type` and an object `content` is left unchanged, and so is
/// any field of an unexpected JSON type. Applying a profile twice changes
/// nothing the second time.
void apply_presentation_profile(nlohmann::json& value, const PresentationProfile& profile,
                                std::uint8_t adapter_class);

/// The class that a metadata object's `adapter_family` gives: absent, the
/// default; "claude" or "codex" 0; "acp" 1; any other text or value 2.
std::uint8_t adapter_family_class(const nlohmann::json& metadata, std::uint8_t default_class);

/// The class to apply a profile to a row value with: that of its `metadata`
/// when it is an object, 2 when `metadata` is something else, the default
/// when there is none (or the value is not an object).
std::uint8_t row_adapter_family_class(const nlohmann::json& value, std::uint8_t default_class);

/// A new, smaller row value: the envelope keys as they are, the content
/// compacted within 2048 bytes (whole for prompt and lifecycle rows and for
/// question and permission rows), the metadata compacted, and
/// `presentation_profile` 2 in the metadata. Never fails.
nlohmann::json summarize_row_value(const nlohmann::json& value);

/// Removes the text field `key`, recording its byte length under `size_key`
/// unless that is already present. Returns false, changing nothing, when the
/// field is not a text.
bool strip_string_field(nlohmann::json& object, std::string_view key, std::string_view size_key);

/// Writes a tool call's object `input` as compact JSON text, cut (without a
/// marker) to `limit` bytes at a character boundary, with
/// `input_original_bytes` only when it was cut. Changes nothing when
/// `input_original_bytes` is present or `input` is absent or already a text.
/// Returns whether it changed the content.
bool cap_tool_input_text(nlohmann::json& content, std::uint64_t limit);

}  // namespace tavrin::engine::presentation

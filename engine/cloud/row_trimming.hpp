#pragma once

// Trimming of row values before they leave the host or enter a digest: long
// texts cut to a byte budget with a visible marker, and a tool call's input
// reduced to the few fields that tell what the call does, chosen by the kind
// of tool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::cloud {

/// Adapter families as tool classification sees them: 0 claude or codex
/// (tools classified by name), 1 acp, 2 any other.
inline constexpr std::uint8_t kFamilyNamed = 0;
inline constexpr std::uint8_t kFamilyAcp = 1;
inline constexpr std::uint8_t kFamilyOther = 2;

/// Tool classes with a rule of their own beyond the named tools.
inline constexpr std::uint8_t kToolClassTodoList = 14;
inline constexpr std::uint8_t kToolClassTaskCreate = 15;
inline constexpr std::uint8_t kToolClassTaskUpdate = 16;
inline constexpr std::uint8_t kToolClassAcp = 17;
inline constexpr std::uint8_t kToolClassDrop = 18;

/// The tool class (0-18) of a tool name in a family: family 1 gives 17,
/// family 2 or higher 18; family 0 looks the name (MCP form normalised) up in
/// the named classes, exactly and case-sensitively, and gives 18 for no match.
std::uint8_t classify_tool(std::string_view tool_name, std::uint8_t family);

/// The tool name an MCP name stands for: "mcp__server__Read" gives "Read";
/// with several separators the last part counts. A name that is not of that
/// form (or whose last part is empty) is returned unchanged.
std::string_view normalize_mcp_tool_name(std::string_view tool_name);

/// Cuts the string field `key` of an object to `limit` bytes at a character
/// boundary, appends "\n\n[truncated: N bytes total]" and sets `size_key` to
/// N. Changes nothing when `size_key` is already present, `key` is missing or
/// not a string, or the string fits. Returns whether it changed the object.
bool cap_text_field(nlohmann::json& object, std::string_view key, std::string_view size_key,
                    std::uint64_t limit);

/// What a retained path keeps.
enum class RetainedKind : std::uint8_t {
  Text,        ///< a string, cut to 2048 bytes with the marker
  Identifier,  ///< a string, kept whole
  Count,       ///< a non-negative integer
  Flag,        ///< a boolean
};

/// Outcome of `retain_tool_input`, with the tool class that was used.
struct RetentionResult {
  enum class Kind : std::uint8_t { Unchanged, Trimmed, Failed };
  Kind kind = Kind::Unchanged;
  /// Trimmed: byte length of the untrimmed input's compact JSON text.
  std::uint64_t original_bytes = 0;
  std::uint8_t tool_class = kToolClassDrop;
  /// Failed: why.
  std::string error;
};

/// Reduces the `input` of a tool call's content object in place to what its
/// tool class retains, recording `input_original_bytes` when the input
/// changed. Leaves content that already has `input_original_bytes`, or whose
/// class keeps its input whole, alone.
RetentionResult retain_tool_input(nlohmann::json& content, std::uint8_t family);

/// The part of `value` that `pointer` (without its leading "/"; a segment "*"
/// stands for every array element) reaches, shaped like the original, with
/// the leaf kept by `kind`; nothing when the path or the leaf does not fit.
std::optional<nlohmann::json> extract_pointer_value(const nlohmann::json& value, std::string_view pointer,
                                                    RetainedKind kind);

/// Merges `value` into `target`: objects key by key, arrays element by
/// element; any other value replaces the target.
void merge_into(nlohmann::json& target, nlohmann::json value);

}  // namespace tavrin::engine::cloud

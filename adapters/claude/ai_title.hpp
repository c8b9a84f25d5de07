#pragma once

// Claude Code writes an AI-generated title for a conversation into its
// transcript file as a line {"type":"ai-title","aiTitle":"..."}; the latest
// such line is the conversation's current title.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::adapters::claude {

/// The title of one transcript line: the line must read as an `AiTitleLine`
/// (an object with a string "type" and an optional string "aiTitle", no key
/// twice, or the array [type, aiTitle]), its type be exactly "ai-title" and
/// its title be non-blank. The title comes back trimmed.
std::optional<std::string> read_ai_title_line(std::string_view line);

/// The title of the last title line of a transcript (lines read from the
/// end; a carriage return before the line feed is dropped); none without one.
std::optional<std::string> latest_ai_title(std::string_view transcript);

}  // namespace tavrin::adapters::claude

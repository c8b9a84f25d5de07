#pragma once

// The host's terminal presets: named one-line commands kept in
// terminal-presets.yaml under the data root. These are the store's steps that
// every change is made of (load under the store's lock, validate, name a new
// preset, write the whole list back); the list, save and delete operations of
// the desktop and of remote users are built from them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_lock.hpp"
#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::terminal {

/// One preset, in memory and in the file.
struct TerminalPreset {
  std::string id;
  std::string name;
  std::string command;

  static constexpr std::string_view record_name = "TerminalPreset";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("command", self.command);
  }
  friend bool operator==(const TerminalPreset&, const TerminalPreset&) = default;
};

/// The document of terminal-presets.yaml.
struct TerminalPresetsFile {
  std::uint32_t schema_version = 1;
  std::vector<TerminalPreset> presets;

  static constexpr std::string_view record_name = "TerminalPresetsFile";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("presets", self.presets);
  }
};

/// The schema version every write stores.
inline constexpr std::uint32_t kTerminalPresetsSchemaVersion = 1;
inline constexpr std::size_t kPresetNameMaxChars = 40;
inline constexpr std::size_t kPresetCommandMaxChars = 400;

/// A refused preset operation: a machine-readable code and the text shown to the user.
struct TerminalPresetError {
  std::string code_text;
  std::string message;

  static TerminalPresetError internal(std::string text) { return {"internal", std::move(text)}; }
  std::string_view code() const { return code_text; }
  const std::string& display() const { return message; }
  /// `{"code":..,"message":..}`, compact, in that order.
  std::string to_json_text() const;
  friend bool operator==(const TerminalPresetError&, const TerminalPresetError&) = default;
};

/// The presets of `path` without the reserved id "shell"; none when the file
/// cannot be found. Errors (`internal`): "Failed to read terminal presets
/// file: {}", "Failed to parse terminal presets file: {}".
Result<std::optional<std::vector<TerminalPreset>>, TerminalPresetError> read_terminal_presets_file(
    const std::filesystem::path& path);

/// Replaces `path` atomically with schema version 1 and `presets` in order.
/// Errors (`internal`): "Failed to serialize terminal presets file: {}",
/// "Failed to write terminal presets file: {}"; the old file then stays.
Result<void, TerminalPresetError> write_terminal_presets_file(const std::filesystem::path& path,
                                                              const std::vector<TerminalPreset>& presets);

/// The store opened for one change: its lock, held until `lock` is dropped,
/// and its presets in stored order.
struct OpenPresetStore {
  core::LockGuard lock;
  std::filesystem::path path;
  std::vector<TerminalPreset> items;
};

/// Takes the context's preset lock and reads the file. Without a file the
/// list is the seeded one, which is empty until presets are seeded for the
/// detected agents. Errors: those of `read_terminal_presets_file`.
Result<OpenPresetStore, TerminalPresetError> open_preset_store(AppContext& ctx);

/// Checks a trimmed name and command against the list, in this order:
/// `empty_name`, `name_too_long`, `empty_command`, `command_too_long`,
/// `command_has_newline`, `duplicate_name` (the name "Shell" or another
/// preset's name in any letter case; the preset `editing` is not compared).
Result<void, TerminalPresetError> validate_preset_input(std::string_view name, std::string_view command,
                                                        const std::vector<TerminalPreset>& items,
                                                        const std::optional<std::string>& editing);

/// An id no preset has, made from the name: lowercase, runs of characters
/// other than ASCII letters and digits as one "-", trimmed of "-"; "preset"
/// when empty; never "shell"; on a clash "-2", "-3", ... appended.
std::string new_preset_id(std::string_view name, const std::vector<TerminalPreset>& items);

}  // namespace tavrin::engine::terminal

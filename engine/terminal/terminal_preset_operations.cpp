#include "engine/terminal/terminal_preset_operations.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/git/code_points.hpp"

namespace tavrin::engine::terminal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReservedId = "shell";

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    auto c = core::decode_utf8_at(text, at);
    at += c ? c->length : 1;
  }
  return count;
}

bool has_control_other_than_tab(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != '\t';
  });
}

std::string lowercase(std::string_view text) {
  return git::lowercase_for_sorting(text);
}

TerminalPresetError refused(std::string_view code, std::string_view message) {
  return TerminalPresetError{std::string(code), std::string(message)};
}

}  // namespace

std::string TerminalPresetError::to_json_text() const {
  nlohmann::ordered_json value;
  value["code"] = code_text;
  value["message"] = message;
  return core::dump_json(value);
}

Result<std::optional<std::vector<TerminalPreset>>, TerminalPresetError> read_terminal_presets_file(
    const fs::path& path) {
  // A file whose metadata cannot be read counts as no file.
  std::error_code error;
  if (!fs::exists(path, error) || error) return std::optional<std::vector<TerminalPreset>>();
  auto text = core::read_file(path);
  if (!text)
    return unexpected(
        TerminalPresetError::internal("Failed to read terminal presets file: " + text.error().display()));
  auto file = core::read_yaml<TerminalPresetsFile>(*text);
  if (!file) {
    return unexpected(
        TerminalPresetError::internal("Failed to parse terminal presets file: " + file.error().display()));
  }
  std::erase_if(file->presets, [](const TerminalPreset& preset) { return preset.id == kReservedId; });
  return std::optional<std::vector<TerminalPreset>>(std::move(file->presets));
}

Result<void, TerminalPresetError> write_terminal_presets_file(const fs::path& path,
                                                              const std::vector<TerminalPreset>& presets) {
  TerminalPresetsFile file{kTerminalPresetsSchemaVersion, presets};
  std::string text;
  try {
    text = core::write_yaml(file);
  } catch (const std::exception& failure) {
    return unexpected(TerminalPresetError::internal(
        std::string("Failed to serialize terminal presets file: ") + failure.what()));
  }
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  auto written = core::atomic_write(path, text);
  if (!written) {
    return unexpected(
        TerminalPresetError::internal("Failed to write terminal presets file: " + written.error().display()));
  }
  return {};
}

Result<OpenPresetStore, TerminalPresetError> open_preset_store(AppContext& ctx) {
  const fs::path path = ctx.paths->terminal_presets_file;
  core::LockGuard lock = ctx.terminal_presets_lock->lock();
  auto stored = read_terminal_presets_file(path);
  if (!stored) return unexpected(std::move(stored.error()));
  // No file yet: the seeded list, which stays empty until agents seed presets.
  std::vector<TerminalPreset> items;
  if (*stored) items = std::move(**stored);
  return OpenPresetStore{std::move(lock), path, std::move(items)};
}

Result<void, TerminalPresetError> validate_preset_input(std::string_view name, std::string_view command,
                                                        const std::vector<TerminalPreset>& items,
                                                        const std::optional<std::string>& editing) {
  if (name.empty()) return unexpected(refused("empty_name", "Give this preset a name."));
  if (char_count(name) > kPresetNameMaxChars)
    return unexpected(refused("name_too_long", "Preset names must be 40 characters or fewer."));
  if (command.empty()) return unexpected(refused("empty_command", "Enter the command to run."));
  if (char_count(command) > kPresetCommandMaxChars)
    return unexpected(refused("command_too_long", "Commands must be 400 characters or fewer."));
  if (has_control_other_than_tab(command))
    return unexpected(refused("command_has_newline", "Commands must be a single line."));
  const std::string wanted = lowercase(name);
  const bool duplicate =
      wanted == "shell" || std::any_of(items.begin(), items.end(), [&](const TerminalPreset& preset) {
        if (editing && preset.id == *editing) return false;
        return lowercase(preset.name) == wanted;
      });
  if (duplicate)
    return unexpected(refused("duplicate_name", "A preset with that name already exists on this host."));
  return {};
}

std::string new_preset_id(std::string_view name, const std::vector<TerminalPreset>& items) {
  const std::string lower = lowercase(name);
  std::string slug;
  bool in_run = false;
  for (char c : lower) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 0x80) {
      slug += c;
      in_run = false;
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  const auto first = slug.find_first_not_of('-');
  slug =
      first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  if (slug.empty()) slug = "preset";

  auto taken = [&](const std::string& id) {
    return id == kReservedId || std::any_of(items.begin(), items.end(),
                                            [&](const TerminalPreset& preset) { return preset.id == id; });
  };
  if (!taken(slug)) return slug;
  for (unsigned n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", slug, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace tavrin::engine::terminal

#include "adapters/claude/claude_transcripts.hpp"

#include <system_error>

#include "core/text.hpp"

namespace tavrin::adapters::claude {

std::string claude_project_folder_name(std::string_view working_directory) {
  const std::string text = core::to_utf8_lossy(working_directory);
  std::string name;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    name += ascii_alnum ? static_cast<char>(c) : '-';
    i += length;
  }
  return name;
}

std::optional<std::filesystem::path> find_claude_transcript(const std::filesystem::path& config_dir,
                                                            std::string_view working_directory,
                                                            std::string_view conversation_id) {
  const std::filesystem::path projects = config_dir / "projects";
  const std::string file_name = std::string(conversation_id) + ".jsonl";
  auto regular = [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
  };
  if (!working_directory.empty()) {
    const std::filesystem::path own = projects / claude_project_folder_name(working_directory) / file_name;
    if (regular(own)) return own;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(projects, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path candidate = it->path() / file_name;
    if (regular(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tavrin::adapters::claude

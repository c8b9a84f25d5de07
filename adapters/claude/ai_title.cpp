#include "adapters/claude/ai_title.hpp"

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::claude {

namespace {

struct AiTitleLine {
  std::string type;
  std::optional<std::string> ai_title;
};

std::optional<AiTitleLine> read_line(std::string_view text) {
  auto parsed = core::parse_json_value(text);  // strict: a repeated key fails
  if (!parsed) return std::nullopt;
  const nlohmann::json& value = *parsed;
  AiTitleLine line;
  auto title_of = [](const nlohmann::json& member) -> std::optional<std::optional<std::string>> {
    if (member.is_null()) return std::optional<std::string>{};
    if (!member.is_string()) return std::nullopt;
    return std::optional(member.get<std::string>());
  };
  if (value.is_object()) {
    auto type = value.find("type");
    if (type == value.end() || !type->is_string()) return std::nullopt;
    line.type = type->get<std::string>();
    if (auto title = value.find("aiTitle"); title != value.end()) {
      auto read = title_of(*title);
      if (!read) return std::nullopt;
      line.ai_title = std::move(*read);
    }
    return line;
  }
  if (value.is_array() && value.size() == 2 && value[0].is_string()) {
    line.type = value[0].get<std::string>();
    auto read = title_of(value[1]);
    if (!read) return std::nullopt;
    line.ai_title = std::move(*read);
    return line;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_ai_title_line(std::string_view line) {
  if (line.find("\"ai-title\"") == std::string_view::npos) return std::nullopt;
  auto read = read_line(line);
  if (!read || read->type != "ai-title" || !read->ai_title) return std::nullopt;
  const std::string_view title = core::trim(*read->ai_title);
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

std::optional<std::string> latest_ai_title(std::string_view transcript) {
  std::size_t end = transcript.size();
  while (true) {
    const std::size_t newline = end == 0 ? std::string_view::npos : transcript.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = transcript.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto title = read_ai_title_line(line)) return title;
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

}  // namespace tavrin::adapters::claude

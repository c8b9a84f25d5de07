#include "engine/sessions/session_naming.hpp"

#include <ctime>
#include <vector>

#include "core/text.hpp"

namespace tavrin::engine::sessions {

namespace {

// Decodes UTF-8 into code points with their byte offsets (input is valid UTF-8).
struct CodePoint {
  char32_t value;
  std::size_t offset;
  std::size_t length;
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    char32_t value = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < length; ++k)
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points.push_back({value, i, length});
    i += length;
  }
  return points;
}

bool is_unicode_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string collapse_spaces(std::string_view line) {
  std::string out;
  bool pending_space = false;
  for (const CodePoint& point : code_points(line)) {
    if (is_unicode_space(point.value)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(line.substr(point.offset, point.length));
  }
  return out;
}

}  // namespace

std::string default_session_name() {
  return default_session_name(std::chrono::system_clock::now());
}

std::string default_session_name(std::chrono::system_clock::time_point when) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::time_t now = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&now, &local);
  return std::string("new-session-") + kMonths[local.tm_mon] + "-" + std::to_string(local.tm_mday);
}

void derive_session_name(core::WorkItemFull& work_item, engine::sessions::launch::LaunchIntent intent,
                         std::string_view text) {
  if (work_item.name_source != core::NameSource::Derived) return;
  if (intent == engine::sessions::launch::LaunchIntent::Resume ||
      intent == engine::sessions::launch::LaunchIntent::WarmResume)
    return;
  if (intent == engine::sessions::launch::LaunchIntent::ResumeWithMessage && work_item.started_at) return;

  std::string_view first;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::trim(text.substr(start, end - start));
    if (!line.empty()) {
      first = line;
      break;
    }
    start = end + 1;
  }
  std::string line = collapse_spaces(core::to_utf8_lossy(first));
  if (!line.empty() && (line[0] == '/' || line[0] == '@'))
    line = std::string(core::trim_start(line.substr(1)));
  if (line.empty()) {
    work_item.name = default_session_name();
    return;
  }
  const std::vector<CodePoint> points = code_points(line);
  if (points.size() <= 60) {
    work_item.name = line;
    return;
  }
  std::optional<std::size_t> last_space;
  for (std::size_t i = 0; i < 60; ++i) {
    if (is_unicode_space(points[i].value)) last_space = i;
  }
  if (last_space && *last_space > 0) {
    work_item.name =
        std::string(core::trim_end(std::string_view(line).substr(0, points[*last_space].offset))) + "\u2026";
  } else {
    work_item.name = line.substr(0, points[59].offset) + "\u2026";
  }
}

}  // namespace tavrin::engine::sessions

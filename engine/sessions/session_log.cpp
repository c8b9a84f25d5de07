#include "engine/sessions/session_log.hpp"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/core_error.hpp"
#include "core/json_text.hpp"
#include "core/record.hpp"
#include "core/text.hpp"

namespace tavrin::engine::sessions {

std::string to_json_line(const core::SessionRow& row) {
  return core::write_json(row);
}

SessionLogHeader make_session_log_header(std::string agent, const std::optional<std::string>& agent_version,
                                         core::SystemTime created_at) {
  SessionLogHeader header;
  header.agent = std::move(agent);
  header.agent_version = agent_version ? *agent_version : std::string(kUnknownAgentVersion);
  header.created_at = core::format_rfc3339(created_at);
  return header;
}

std::string to_json_line(const SessionLogHeader& header) {
  return core::write_json(header);
}

namespace {

template <class T>
std::optional<core::RowContent> read_content(const core::Node& node) {
  auto content = core::read_node<T>(node);
  if (!content) return std::nullopt;
  return core::RowContent(std::move(*content));
}

std::optional<core::RowContent> read_content_of(core::RowType type, const core::Node& node) {
  switch (type) {
    case core::RowType::User:
      return read_content<core::UserContent>(node);
    case core::RowType::Assistant:
      return read_content<core::TextContent>(node);
    case core::RowType::Thinking:
      return read_content<core::ThinkingContent>(node);
    case core::RowType::ToolUse:
      return read_content<core::ToolUseContent>(node);
    case core::RowType::ToolResult:
      return read_content<core::ToolResultContent>(node);
    case core::RowType::Error:
      return read_content<core::ErrorContent>(node);
    case core::RowType::System:
    case core::RowType::TurnComplete:
      return read_content<core::SystemContent>(node);
    case core::RowType::Question:
      return read_content<core::QuestionPayload>(node);
    case core::RowType::Permission:
      return read_content<core::PermissionPayload>(node);
    case core::RowType::PromptPending:
      return read_content<core::PromptPendingContent>(node);
    case core::RowType::PromptResolved:
      return read_content<core::PromptResolvedContent>(node);
  }
  return std::nullopt;
}

std::optional<core::SessionRow> read_row_node(const core::Node& node) {
  if (!node.is_object()) return std::nullopt;
  const core::Node* id = node.find("id");
  const core::Node* timestamp = node.find("timestamp");
  const core::Node* type = node.find("type");
  const core::Node* content = node.find("content");
  if (!id || !timestamp || !type || !content) return std::nullopt;
  if (id->kind() != core::NodeKind::String || timestamp->kind() != core::NodeKind::String)
    return std::nullopt;
  auto row_type = core::read_node<core::RowType>(*type);
  if (!row_type) return std::nullopt;
  auto row_content = read_content_of(*row_type, *content);
  if (!row_content) return std::nullopt;

  core::SessionRow row;
  row.id = id->as_string();
  row.timestamp = timestamp->as_string();
  row.type = *row_type;
  row.content = std::move(*row_content);
  // An optional key that is present must have its type; null counts as unset.
  if (const core::Node* sequence = node.find("sequence")) {
    auto value = core::read_node<std::optional<std::uint64_t>>(*sequence);
    if (!value) return std::nullopt;
    row.sequence = *value;
  }
  if (const core::Node* metadata = node.find("metadata")) {
    auto value = core::read_node<std::optional<core::JsonMap>>(*metadata);
    if (!value) return std::nullopt;
    row.metadata = std::move(*value);
  }
  if (const core::Node* streaming = node.find("streaming")) {
    auto value = core::read_node<std::optional<bool>>(*streaming);
    if (!value) return std::nullopt;
    row.streaming = *value;
  }
  return row;
}

}  // namespace

std::optional<core::SessionRow> read_session_row(const nlohmann::json& value) {
  return read_row_node(core::node_from_json(value));
}

std::optional<core::SessionRow> parse_session_row(std::string_view line) {
  auto node = core::parse_json(line);
  if (!node) return std::nullopt;
  return read_row_node(*node);
}

// ---- the sequence scan ----
//
// Recovery reads every line of every log once per process, so this is a
// validating JSON scanner that builds nothing: it checks that a line is one
// well-formed value and picks out the top-level `sequence` member on the way.

namespace {

constexpr int kMaxDepth = 128;

class SequenceScanner {
 public:
  explicit SequenceScanner(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  /// True when the text is exactly one JSON value (blanks around it allowed);
  /// `sequence` then holds the top-level object's last `sequence` member when
  /// it was a non-negative integer.
  bool scan(std::optional<std::uint64_t>& sequence) {
    skip_blanks();
    if (!value(0)) return false;
    skip_blanks();
    if (p_ != end_) return false;
    sequence = sequence_;
    return true;
  }

 private:
  void skip_blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number(nullptr);
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    if (std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // Reads a number; `as_index` receives its value when it is a non-negative
  // integer that fits 64 bits.
  bool number(std::optional<std::uint64_t>* as_index) {
    bool negative = false;
    if (p_ < end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t value = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        const std::uint64_t digit = *p_ - '0';
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        value = value * 10 + digit;
        ++p_;
      }
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (as_index) {
      if (integral && !overflow && (!negative || value == 0)) {
        *as_index = value;
      } else {
        as_index->reset();
      }
    }
    return true;
  }

  // Reads a string; `decoded` receives its text when given (only keys need it).
  bool string(std::string* decoded) {
    ++p_;  // the opening quote
    const unsigned char* run = p_;
    auto flush = [&] {
      if (decoded) decoded->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    };
    while (true) {
      while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        flush();
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t length = utf8_length();
        if (length == 0) return false;
        p_ += length;
        continue;
      }
      // A backslash escape.
      flush();
      ++p_;
      if (p_ == end_) return false;
      const unsigned char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          if (decoded) *decoded += static_cast<char>(e);
          break;
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          // Keys with such characters are never `sequence`; their exact text does not matter.
          if (decoded) *decoded += '\x01';
          break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
          }
          if (decoded) core::append_utf8(*decoded, unit);
          break;
        }
        default:
          return false;
      }
      run = p_;
    }
  }

  bool hex4(std::uint32_t& unit) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        unit |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        unit |= c - 'A' + 10;
      } else {
        return false;
      }
    }
    return true;
  }

  // Length of the well-formed UTF-8 sequence at p_, or 0.
  std::size_t utf8_length() const {
    const std::size_t rest = static_cast<std::size_t>(end_ - p_);
    const unsigned char c = p_[0];
    auto cont = [&](std::size_t i) { return i < rest && (p_[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && p_[1] < 0xA0) return 0;
      if (c == 0xED && p_[1] > 0x9F) return 0;
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && p_[1] < 0x90) return 0;
      if (c == 0xF4 && p_[1] > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_blanks();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      skip_blanks();
      if (!value(depth)) return false;
      skip_blanks();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    const bool top = depth == 1;
    ++p_;
    skip_blanks();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    while (true) {
      skip_blanks();
      if (p_ == end_ || *p_ != '"') return false;
      key.clear();
      if (!string(top ? &key : nullptr)) return false;
      skip_blanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_blanks();
      if (top && key == "sequence") {
        // The last `sequence` member wins, as when the line is read into a map.
        if (p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
          if (!number(&sequence_)) return false;
        } else {
          sequence_.reset();
          if (!value(depth)) return false;
        }
      } else if (!value(depth)) {
        return false;
      }
      skip_blanks();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::optional<std::uint64_t> sequence_;
};

}  // namespace

std::uint64_t max_sequence_in_text(std::string_view text) {
  std::uint64_t highest = 0;
  const std::size_t last_newline = text.rfind('\n');
  if (last_newline == std::string_view::npos) return 0;
  text = text.substr(0, last_newline + 1);
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    // Lines are trimmed of Unicode white space before they are read.
    line = core::trim(line);
    if (line.empty()) continue;
    std::optional<std::uint64_t> sequence;
    if (SequenceScanner(line).scan(sequence) && sequence && *sequence > highest) highest = *sequence;
  }
  return highest;
}

Result<std::uint64_t, std::string> max_sequence_in_log(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return unexpected(core::CoreError::io(std::move(text.error())).display());
  return max_sequence_in_text(*text);
}

}  // namespace tavrin::engine::sessions

#include "engine/mcp_http_server/http_request.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The first line of the head, without its line feed and a carriage return before it.
std::string_view first_line(std::string_view head) {
  auto line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Calls `fn` with each line of `text` split at line feeds, one trailing
// carriage return removed; stops when `fn` returns false.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (true) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// Decodes one UTF-8 code point at `i` (the text is valid UTF-8) and advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  if (i + length > text.size()) length = 1;
  char32_t cp = length == 1   ? byte
                : length == 2 ? (byte & 0x1F)
                : length == 3 ? (byte & 0x0F)
                              : (byte & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t cp = next_code_point(text, i);
    if (core::is_unicode_white_space(cp)) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

// An unsigned 64-bit decimal number: an optional single "+", then digits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ReadRequestError too_large(std::string message) {
  return ReadRequestError{ReadRequestError::Kind::TooLarge, std::move(message)};
}

}  // namespace

std::optional<HeadEnd> find_head_end(std::string_view buffer) {
  if (auto i = buffer.find("\r\n\r\n"); i != std::string_view::npos) return HeadEnd{i + 2, i + 4};
  if (auto i = buffer.find("\n\n"); i != std::string_view::npos) return HeadEnd{i + 1, i + 2};
  return std::nullopt;
}

std::uint64_t declared_content_length(std::string_view head) {
  static constexpr std::string_view kName = "content-length:";
  std::uint64_t length = 0;
  for_each_line(head, [&](std::string_view line) {
    if (core::starts_with_ascii_ci(line, kName)) {
      if (auto value = parse_u64(core::trim(line.substr(kName.size())))) length = *value;
    }
    return true;
  });
  return length;
}

std::optional<RequestLine> parse_request_line(std::string_view head) {
  auto line = first_line(head);
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  if (tokens.size() != 3) return std::nullopt;
  return RequestLine{tokens[0], tokens[1]};
}

bool is_agent_hook_request(std::string_view method, std::string_view path) {
  return method == "POST" && path == "/terminal-hooks/agent-event";
}

std::optional<ReadRequestError> request_body_limit(std::string_view head, std::uint64_t content_length) {
  if (head.starts_with("POST /emulator/") && content_length > kEmulatorBodyLimit) {
    return too_large("Emulator request bodies cannot exceed 64 KiB");
  }
  if (head.starts_with("POST /ide/") && content_length > kIdeBodyLimit) {
    return too_large("IDE request bodies cannot exceed 64 KiB");
  }
  if (head.starts_with("POST /computer/") && content_length > kComputerUseBodyLimit) {
    return too_large("Computer-use request bodies cannot exceed 6 MiB plus 64 KiB");
  }
  if (auto line = parse_request_line(head); line && is_agent_hook_request(line->method, line->path)) {
    if (content_length > kAgentHookBodyLimit)
      return too_large("Agent hook request bodies cannot exceed 2 MiB");
    return std::nullopt;
  }
  if (head.starts_with("POST /internal/mcp/") && content_length > kMcpHandshakeBodyLimit) {
    return too_large("MCP handshake request bodies cannot exceed 64 KiB");
  }
  if (content_length > kGeneralBodyLimit) return too_large("Request bodies cannot exceed 64 MiB");
  return std::nullopt;
}

RequestLine split_method_and_path(std::string_view head) {
  auto tokens = split_unicode_white_space(first_line(head));
  RequestLine line;
  if (!tokens.empty()) line.method = tokens[0];
  if (tokens.size() > 1) line.path = tokens[1];
  return line;
}

std::optional<std::string_view> parse_post_path(std::string_view head) {
  auto tokens = split_unicode_white_space(first_line(head));
  if (tokens.size() != 3 || tokens[0] != "POST" || !tokens[2].starts_with("HTTP/")) return std::nullopt;
  return tokens[1];
}

std::optional<std::string_view> header_value(std::string_view head, std::string_view lower_name) {
  std::optional<std::string_view> found;
  for_each_line(head, [&](std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    if (!core::equals_ascii_ci(core::trim(line.substr(0, colon)), lower_name)) return true;
    found = core::trim(line.substr(colon + 1));
    return false;
  });
  return found;
}

RequestReader::RequestReader(BodyGate gate) : gate_(std::move(gate)) {
  buffer_.reserve(kReadChunk);
}

std::size_t RequestReader::wanted() const {
  if (!in_body_) return kReadChunk;
  return static_cast<std::size_t>(content_length_ - body_.size());
}

RequestReader::Progress RequestReader::feed(std::string_view chunk) {
  if (in_body_) {
    if (chunk.empty()) {
      return ReadRequestError{ReadRequestError::Kind::Closed,
                              "Body read error: connection closed before the declared length"};
    }
    body_.append(chunk.substr(0, wanted()));
    if (body_.size() < content_length_) return NeedMore{};
    return RawRequest{std::move(head_), std::move(body_)};
  }
  if (chunk.empty()) {
    return ReadRequestError{ReadRequestError::Kind::Closed, "Connection closed before headers completed"};
  }
  buffer_.append(chunk);
  auto end = find_head_end(buffer_);
  if (end) {
    if (end->head_end > kMaxHeadBytes) return too_large("HTTP headers exceed 64 KiB");
    return finish_head(end->head_end, end->body_start);
  }
  if (buffer_.size() > kMaxHeadBytes) return too_large("HTTP headers exceed 64 KiB");
  return NeedMore{};
}

RequestReader::Progress RequestReader::finish_head(std::size_t head_end, std::size_t body_start) {
  head_ = core::to_utf8_lossy(std::string_view(buffer_).substr(0, head_end));
  content_length_ = declared_content_length(head_);
  if (auto refused = request_body_limit(head_, content_length_)) return std::move(*refused);
  if (gate_) {
    if (auto refusal = gate_(head_, content_length_)) {
      return ReadRequestError{ReadRequestError::Kind::Refused, {}, std::move(*refusal)};
    }
  }
  const std::size_t received = buffer_.size() - body_start;
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(content_length_, received));
  body_.reserve(std::max<std::size_t>(
      k, static_cast<std::size_t>(std::min<std::uint64_t>(content_length_, kBodyReserveCap))));
  // Bytes beyond the declared length are dropped: one request per connection.
  body_.append(buffer_, body_start, k);
  buffer_ = std::string();
  in_body_ = true;
  if (body_.size() < content_length_) return NeedMore{};
  return RawRequest{std::move(head_), std::move(body_)};
}

}  // namespace tavrin::engine::mcp_http_server

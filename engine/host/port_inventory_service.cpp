#include "engine/host/port_inventory_service.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace tavrin::engine::host {

namespace {

bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0 || c == '_';
}

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit_byte(char c) {
  return c >= '0' && c <= '9';
}

// Keeps a captured run of digits when it forms a port worth reporting.
void keep_port(std::string_view digits, std::vector<std::uint16_t>& ports) {
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value >= 1024 && value <= 65535) ports.push_back(static_cast<std::uint16_t>(value));
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

// "port", white space, then 2 to 5 digits standing alone as a word.
void scan_port_words(std::string_view line, std::vector<std::uint16_t>& ports) {
  std::size_t at = 0;
  while (at < line.size()) {
    const bool boundary = at == 0 || !is_word_byte(line[at - 1]);
    if (boundary && starts_with_ci(line, at, "port")) {
      std::size_t pos = at + 4;
      const std::size_t space_start = pos;
      while (pos < line.size() && is_space_byte(line[pos])) ++pos;
      std::size_t digits_end = pos;
      while (digits_end < line.size() && is_digit_byte(line[digits_end])) ++digits_end;
      const std::size_t count = digits_end - pos;
      const bool ends_word = digits_end == line.size() || !is_word_byte(line[digits_end]);
      if (pos > space_start && count >= 2 && count <= 5 && ends_word) {
        keep_port(line.substr(pos, count), ports);
        at = digits_end;
        continue;
      }
    }
    ++at;
  }
}

// http(s)://<loopback host>:<2 to 5 digits>.
void scan_loopback_urls(std::string_view line, std::vector<std::uint16_t>& ports) {
  static constexpr std::string_view kHosts[] = {"localhost", "127.0.0.1", "0.0.0.0", "[::1]", "[::]"};
  std::size_t at = 0;
  while ((at = line.find("http", at)) != std::string_view::npos) {
    std::size_t pos = at + 4;
    if (pos < line.size() && line[pos] == 's') ++pos;
    if (line.substr(pos, 3) != "://") {
      ++at;
      continue;
    }
    pos += 3;
    bool matched = false;
    for (std::string_view host : kHosts) {
      if (line.substr(pos, host.size()) != host || pos + host.size() >= line.size() ||
          line[pos + host.size()] != ':')
        continue;
      const std::size_t digits = pos + host.size() + 1;
      std::size_t end = digits;
      while (end < line.size() && end - digits < 5 && is_digit_byte(line[end])) ++end;
      if (end - digits >= 2) {
        keep_port(line.substr(digits, end - digits), ports);
        at = end;
        matched = true;
      }
      break;
    }
    if (!matched) ++at;
  }
}

}  // namespace

std::vector<std::uint16_t> extract_port_hints(std::string_view line) {
  std::vector<std::uint16_t> ports;
  scan_port_words(line, ports);
  scan_loopback_urls(line, ports);
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace tavrin::engine::host

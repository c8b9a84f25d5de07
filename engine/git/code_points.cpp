#include "engine/git/code_points.hpp"

namespace tavrin::engine::git {

namespace {

char32_t lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Pairs of capital and small letters; the block shifts parity at U+0139.
    bool odd_capital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    bool capital = odd_capital ? (c % 2 == 1) : (c % 2 == 0);
    return capital ? c + 1 : c;
  }
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2)) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

std::string lowercase_for_sorting(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto cp = decode_code_point(text, at);
    if (!cp) {
      out += text[at++];
      continue;
    }
    core::append_utf8(out, lower(cp->value));
    at += cp->length;
  }
  return out;
}

}  // namespace tavrin::engine::git

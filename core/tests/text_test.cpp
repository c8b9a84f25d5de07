#include "core/text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

// "é" is two bytes, "😀" four.
constexpr std::string_view kAccent = "h\xC3\xA9llo";
constexpr std::string_view kEmoji =
    "a\xF0\x9F\x98\x80"
    "b";

TEST(TruncateUtf8, BacksOffToACharacterBoundary) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view expected;
  };
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {kAccent, 1, "h"},
      {kAccent, 2, "h"},
      {kAccent, 3, "h\xC3\xA9"},
      {kEmoji, 1, "a"},
      {kEmoji, 2, "a"},
      {kEmoji, 4, "a"},
      {kEmoji, 5, kEmoji.substr(0, 5)},
      {"", 4, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_utf8(c.text, c.max), c.expected) << c.text << " / " << c.max;
  }
}

TEST(TruncateWithMarker, CutsAndNamesTheFullLength) {
  const auto cut = truncate_with_marker(kAccent, 2);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.original_bytes, 6u);
  EXPECT_EQ(cut.text, "h\n\n[truncated: 6 bytes total]");

  const auto emoji = truncate_with_marker(kEmoji, 3);
  EXPECT_EQ(emoji.text, "a\n\n[truncated: 6 bytes total]");

  const std::string long_text(2049, 'x');
  const auto preview = truncate_with_marker(long_text, 2048);
  EXPECT_EQ(preview.text, std::string(2048, 'x') + "\n\n[truncated: 2049 bytes total]");
  EXPECT_EQ(preview.original_bytes, 2049u);
}

TEST(TruncateWithMarker, LeavesTextThatFits) {
  for (const std::size_t max : {6u, 100u}) {
    const auto same = truncate_with_marker(kAccent, max);
    EXPECT_FALSE(same.truncated);
    EXPECT_EQ(same.text, kAccent);
    EXPECT_EQ(same.original_bytes, 6u);
  }
  EXPECT_EQ(truncation_marker(42), "\n\n[truncated: 42 bytes total]");
}

TEST(Trim, RemovesEveryUnicodeWhiteSpaceCharacter) {
  const std::string_view spaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  ASSERT_EQ(std::size(spaces), 25u);
  for (const auto space : spaces) {
    const std::string padded = std::string(space) + "a b" + std::string(space) + std::string(space);
    EXPECT_EQ(trim(padded), "a b") << padded;
    EXPECT_EQ(trim_start(padded), "a b" + std::string(space) + std::string(space));
    EXPECT_EQ(trim_end(padded), std::string(space) + "a b");
  }
}

TEST(Trim, KeepsLookAlikesAndBrokenBytes) {
  // Zero-width space and the Mongolian vowel separator are not white space.
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "a\xE1\xA0\x8E"),
            "\xE2\x80\x8B"
            "a\xE1\xA0\x8E");
  // A stray continuation byte or a cut sequence at either end stays.
  EXPECT_EQ(trim(" \x80 a \xE2\x80 "), "\x80 a \xE2\x80");
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Utf8, Validity) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain", true},
      {kAccent, true},
      {kEmoji, true},
      {"\xEF\xBF\xBD", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases)
    EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"Hello \xF0\x90\x80World", "Hello \xEF\xBF\xBDWorld"},
      {"ab\xF0\x9F\x98", "ab\xEF\xBF\xBD"},  // emoji cut at the end: one replacement
      {"ab\xE2\x82", "ab\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The Unicode standard's example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(to_utf8_lossy(bytes), expected) << testing::PrintToString(bytes);
  }
}

TEST(RustDebugString, QuotesAndEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {std::string_view("\n\r\t\0", 4), R"("\n\r\t\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},
      {"zero\xE2\x80\x8Bwidth", R"("zero\u{200b}width")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(rust_debug_string(text), expected) << testing::PrintToString(text);
  }
}

TEST(ForLog, EscapesWhatCouldBreakOrForgeALine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain id-1", "plain id-1"},
      {"", ""},
      {"a\nINFO forged line", R"(a\nINFO forged line)"},
      {std::string_view("\r\t\0", 3), R"(\r\t\u{0})"},
      {"\x1b[31mred", R"(\u{1b}[31mred)"},
      {"back\\slash \"quoted\"", R"(back\\slash "quoted")"},
      {"\xE2\x80\xA8sep", R"(\u{2028}sep)"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFF\xC3", R"(bad\x{ff}\x{c3})"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(for_log(text), expected) << testing::PrintToString(text);
  }
}

TEST(ForLog, CutsLongInputAndNotesItsLength) {
  const std::string huge(8 * 1024 * 1024, 'x');
  const std::string logged = for_log(huge);
  EXPECT_EQ(logged, std::string(256, 'x') + "…[truncated: 8388608 bytes total]");

  // Exactly the budget stays whole; the cut never splits a character or an escape.
  EXPECT_EQ(for_log(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(for_log("abcd\xC3\xA9", 5), "abcd…[truncated: 6 bytes total]");
  EXPECT_EQ(for_log("ab\ncd", 3), "ab…[truncated: 5 bytes total]");
  EXPECT_EQ(for_log(std::string(1000, '\n'), 7), R"(\n\n\n)"
                                                 "…[truncated: 1000 bytes total]");
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"MiXeD Case 42", "mixed case 42"},
      {"[@AZ`az{]", "[@az`az{]"},
      {"LINE\r\n", "line\r\n"},
      // "É" and "Ω" keep their bytes; so does a stray byte.
      {"\xC3\x89T\xC3\xA9 \xCE\xA9 \xFF", "\xC3\x89t\xC3\xA9 \xCE\xA9 \xFF"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ascii_lower(text), expected) << testing::PrintToString(text);
  }
}

TEST(AsciiCaseInsensitive, OnlyTheLettersAToZFoldTogether) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool prefix;  // b starts a
  };
  const Case cases[] = {
      {"", "", true, true},
      {"Content-Length", "content-length", true, true},
      {"CONTENT-LENGTH: 5", "content-length:", false, true},
      {"content", "content-length", false, false},
      {"[", "{", false, false},                // 0x5B and 0x7B differ by 0x20 but are not letters
      {"\xC3\x89", "\xC3\xA9", false, false},  // É and é: UTF-8 bytes stay as they are
      {"apk", "APK", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ascii_ci(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(starts_with_ascii_ci(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
}

TEST(SplitLines, CutsAtLineFeedsAsEachCallerNeeds) {
  using Lines = std::vector<std::string_view>;
  constexpr auto kKeep = CarriageReturns::Keep;
  constexpr auto kBeforeFeed = CarriageReturns::DropBeforeFeed;
  constexpr auto kAtLineEnd = CarriageReturns::DropAtLineEnd;
  struct Case {
    std::string_view text;
    CarriageReturns carriage_returns;
    Lines expected;
  };
  const Case cases[] = {
      {"", kKeep, {}},
      {"", kAtLineEnd, {}},
      {"\n", kKeep, {""}},
      {"a", kKeep, {"a"}},
      {"a\n", kKeep, {"a"}},
      {"a\n\nb\n", kKeep, {"a", "", "b"}},
      {"a\n\n", kKeep, {"a", ""}},
      {"a\r\nb\r\n", kKeep, {"a\r", "b\r"}},
      {"a\r\nb\r\n", kBeforeFeed, {"a", "b"}},
      {"a\r\nb\r\n", kAtLineEnd, {"a", "b"}},
      // A carriage return at the very end, with no line feed after it.
      {"a\r\nb\r", kBeforeFeed, {"a", "b\r"}},
      {"a\r\nb\r", kAtLineEnd, {"a", "b"}},
      {"a\rb\n", kAtLineEnd, {"a\rb"}},
      {"\r\n", kBeforeFeed, {""}},
      {"caf\xC3\xA9\n\xF0\x9F\x98\x80\xFF", kKeep, {"caf\xC3\xA9", "\xF0\x9F\x98\x80\xFF"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.text, c.carriage_returns), c.expected)
        << testing::PrintToString(c.text) << " / " << static_cast<int>(c.carriage_returns);
  }
}

TEST(OptionalText, ShowsSomeOrNone) {
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {std::nullopt, "None"},
      {"", R"(Some(""))"},
      {"main", R"(Some("main"))"},
      {"a\r\nb\n", R"(Some("a\r\nb\n"))"},
      {"caf\xC3\xA9 \xFF", "Some(\"caf\xC3\xA9 \xEF\xBF\xBD\")"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(optional_text(text), expected) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tavrin::core

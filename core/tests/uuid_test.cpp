#include "core/uuid.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesEveryAcceptedForm) {
  const std::string_view forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const auto text : forms) {
    const auto id = Uuid::parse(text);
    ASSERT_TRUE(id) << text << ": " << id.error().message;
    EXPECT_EQ(id->to_string(), kCanonical) << text;
  }
}

TEST(Uuid, ErrorTexts) {
  const std::string prefix =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"231231212212423424324323477343246663",
       "invalid length: expected length 32 for simple format, found 36"},
      {"!", prefix + "`!` at 1"},
      {"67e5504410b1426%9247bb680e5fe0c8", prefix + "`%` at 16"},
      {"F9168C5E-CEB2-4faa-BGBF-329BF39FA1E4", prefix + "`G` at 21"},
      {"F9168C5E-CEB2-4faaXB6BFF329BF39FA1E4", prefix + "`X` at 19"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", prefix + "`{` at 1"},
      {"{67e55044-10b1-426g-9247-bb680e5fe0c8}", prefix + "`g` at 19"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cZ", prefix + "`Z` at 45"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA9", prefix + "`\xC3\xA9` at 36"},
      {"F9168C5E-CEB2-4faa", "invalid group count: expected 5, found 3"},
      {"urn:uuid:67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"F9168C5E-CEB2-4faa-B6BF-329BF39FA1E4-", "invalid group count: expected 5, found 6"},
      {"67e5504410b1-426f-9247-bb68-0e5fe0c8", "invalid group length in group 0: expected 8, found 12"},
      {"F9168C5E-CEB2-4faa-BBF-329BF39FA1E4", "invalid group length in group 3: expected 4, found 3"},
      {"F9168C5E-CEB2-4faa-B6BF-329BF39FA1E45", "invalid group length in group 4: expected 12, found 13"},
      {"01020304-1112-2122-3132-41424344", "invalid group length in group 4: expected 12, found 8"},
      // The last group's length counts the braces too.
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}", "invalid group length in group 4: expected 12, found 15"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xFF", "non-UTF8 input"},
  };
  for (const auto& [text, message] : cases) {
    const auto id = Uuid::parse(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().message, message) << text;
  }
}

TEST(Uuid, WritesLowercaseHyphenatedBytesInOrder) {
  Uuid::Bytes bytes;
  for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = i;
  EXPECT_EQ(Uuid(bytes).to_string(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_FALSE(Uuid(bytes).is_nil());
  EXPECT_LT(Uuid::nil(), Uuid(bytes));
  EXPECT_EQ(Uuid::parse(Uuid(bytes).to_string()), Uuid(bytes));
}

TEST(Uuid, NewV4HasVersionAndVariantBitsAndIsUnique) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 2000; ++i) {
    const Uuid id = Uuid::new_v4();
    ASSERT_EQ(id.bytes()[6] >> 4, 4);
    ASSERT_EQ(id.bytes()[8] >> 6, 0b10);
    const std::string text = id.to_string();
    ASSERT_EQ(text[14], '4');
    ASSERT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace tavrin::core

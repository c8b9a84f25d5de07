#include "core/token.hpp"

#include <set>

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

std::string strip_padding(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

TEST(RandomToken, Is43UrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string token = random_token();
    ASSERT_EQ(token.size(), 43u);
    for (const char c : token) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << token;
    }
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomBytes, FillsTheRequestedLength) {
  EXPECT_TRUE(random_bytes(0).empty());
  EXPECT_EQ(random_bytes(1).size(), 1u);
  // Large requests may take the OS several reads.
  const auto big = random_bytes(1 << 20);
  EXPECT_EQ(big.size(), 1u << 20);
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

TEST(Base64, KnownVectorsInAllFourForms) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const std::string bare = strip_padding(std::string(encoded));
    EXPECT_EQ(base64_encode(plain, Base64::Standard), encoded);
    EXPECT_EQ(base64_encode(plain, Base64::UrlSafe), encoded);
    EXPECT_EQ(base64_encode(plain, Base64::StandardNoPad), bare);
    EXPECT_EQ(base64_encode(plain, Base64::UrlSafeNoPad), bare);

    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_decode(encoded, Base64::Standard), bytes);
    EXPECT_EQ(base64_decode(bare, Base64::UrlSafeNoPad), bytes);
  }
  // The two alphabets differ in the last two symbols.
  const std::vector<std::uint8_t> high = {0xFB, 0xFF};
  EXPECT_EQ(base64_encode(high, Base64::Standard), "+/8=");
  EXPECT_EQ(base64_encode(high, Base64::UrlSafe), "-_8=");
  EXPECT_EQ(base64_encode(high, Base64::UrlSafeNoPad), "-_8");
}

TEST(Base64, RoundTripsEveryLengthAndForm) {
  for (const Base64 form : {Base64::Standard, Base64::StandardNoPad, Base64::UrlSafe, Base64::UrlSafeNoPad}) {
    for (std::size_t n = 0; n <= 64; ++n) {
      const auto bytes = random_bytes(n);
      const std::string text = base64_encode(bytes, form);
      const auto back = base64_decode(text, form);
      ASSERT_TRUE(back) << text << ": " << back.error().message;
      EXPECT_EQ(*back, bytes);
    }
  }
}

TEST(Base64, DecodeErrors) {
  struct Case {
    Base64 form;
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {Base64::Standard, "Zg", "Invalid padding"},
      {Base64::Standard, "Zg=", "Invalid padding"},
      {Base64::Standard, "Zm8", "Invalid padding"},
      {Base64::StandardNoPad, "Zg==", "Invalid padding"},
      {Base64::UrlSafeNoPad, "Zm8=", "Invalid padding"},
      {Base64::Standard, "Z", "Invalid input length: 1"},
      {Base64::Standard, "Zm9vY", "Invalid input length: 5"},
      {Base64::Standard, "Zm9v\n", "Invalid symbol 10, offset 4."},
      {Base64::Standard, "Zm-v", "Invalid symbol 45, offset 2."},
      {Base64::UrlSafe, "Zm+v", "Invalid symbol 43, offset 2."},
      {Base64::Standard, "Zm 9v", "Invalid symbol 32, offset 2."},
      {Base64::Standard, "Z===", "Invalid symbol 61, offset 1."},
      {Base64::Standard, "=Zg=", "Invalid symbol 61, offset 0."},
      {Base64::Standard, "Zg==Zg==", "Invalid symbol 61, offset 2."},
      {Base64::Standard, "Zm9vZ=g=", "Invalid symbol 61, offset 5."},
      {Base64::Standard, "Zg=a", "Invalid symbol 61, offset 2."},
      {Base64::Standard, "Zh==", "Invalid last symbol 104, offset 1."},
      {Base64::Standard, "Zm9=", "Invalid last symbol 57, offset 2."},
      {Base64::StandardNoPad, "Zh", "Invalid last symbol 104, offset 1."},
  };
  for (const auto& c : cases) {
    const auto decoded = base64_decode(c.text, c.form);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message, c.message) << c.text;
  }
}

TEST(Hex, LowercaseTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fabff");
  EXPECT_EQ(hex_encode(std::string_view("AZ")), "415a");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

}  // namespace
}  // namespace tavrin::core

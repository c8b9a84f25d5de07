#include "core/semver.hpp"

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

Semver v(std::string_view text) {
  auto parsed = Semver::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
  return parsed.value_or(Semver{});
}

TEST(Semver, ParsesAndWritesBack) {
  struct Case {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::string_view pre, build;
  };
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30-alpha.1", 10, 20, 30, "alpha.1", ""},
      {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
      {"1.2.3-rc.1+sha.abc-def", 1, 2, 3, "rc.1", "sha.abc-def"},
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0+0.build.01", 1, 0, 0, "", "0.build.01"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    const Semver s = v(c.text);
    EXPECT_EQ(s.major, c.major) << c.text;
    EXPECT_EQ(s.minor, c.minor) << c.text;
    EXPECT_EQ(s.patch, c.patch) << c.text;
    EXPECT_EQ(s.pre, c.pre) << c.text;
    EXPECT_EQ(s.build, c.build) << c.text;
    EXPECT_EQ(s.to_string(), c.text);
  }
}

TEST(Semver, ParseErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty string, expected a semver version"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1,2.3", "unexpected character ',' after major version number"},
      {"1.2.x", "unexpected character 'x' while parsing patch version number"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-\xC3\xA9", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a.", "empty identifier segment in build metadata"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3-a+b_c", "unexpected character '_' after build metadata"},
      {"1.2.3\t", "unexpected character '\\t' after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = Semver::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

TEST(Semver, PrecedenceChain) {
  const std::string_view chain[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+build",      "1.0.0+build.1", "1.0.1",        "1.1.0",
      "2.0.0-0",     "2.0.0",         "10.0.0",
  };
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      const auto order = v(chain[i]) <=> v(chain[j]);
      EXPECT_EQ(order, i <=> j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(Semver, DistinctVersionsNeverCompareEqual) {
  EXPECT_LT(v("1.0.0-alpha.99"), v("1.0.0-alpha.100"));
  EXPECT_LT(v("1.0.0+1"), v("1.0.0+01"));
  EXPECT_LT(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_LT(v("1.0.0+2"), v("1.0.0+a"));
  EXPECT_NE(v("1.0.0+1"), v("1.0.0+01"));
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x"));
}

TEST(CompareVersions, Examples) {
  struct Case {
    std::string_view a, b;
    VersionOrder expected;
  };
  const Case cases[] = {
      {"1.2.0", "1.1.9", VersionOrder::Greater},
      {"1.1.9", "1.2.0", VersionOrder::Less},
      {"1.2.3", "1.2.3", VersionOrder::Equal},
      {"1.0.0-alpha", "1.0.0", VersionOrder::Less},
      {"1.0.0+a", "1.0.0+b", VersionOrder::Less},
      {"2024.10", "2024.9", VersionOrder::Greater},
      {"2024-10", "2024.9", VersionOrder::Greater},
      {"1.2", "1.2.0", VersionOrder::Less},
      {"1.2.03", "1.2.3", VersionOrder::Equal},
      {"+1.2", "1.1", VersionOrder::Greater},
      {"latest", "1.0.0", VersionOrder::Incomparable},
      {"1.0.0", "latest", VersionOrder::Incomparable},
      {"2024.10-beta", "2024.9", VersionOrder::Incomparable},
      {"1..2", "1.2", VersionOrder::Incomparable},
      {"+", "1", VersionOrder::Incomparable},
      {"", "1", VersionOrder::Incomparable},
      {"18446744073709551616", "1", VersionOrder::Incomparable},
      {"1.0.0-alpha", "1.0", VersionOrder::Incomparable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ExtractSemver, FindsTheFirstVersionNotPrecededByADigit) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"codex-cli 0.39.0", "0.39.0"},
      {"v2.1.3-beta.1 (build)", "2.1.3-beta.1"},
      {"2.0.14 (Claude Code)", "2.0.14"},
      {"V1.2.3", "1.2.3"},
      {"a1.2.3", "1.2.3"},
      {"12.3.4.5", "12.3.4"},
      {"tool 1.2.3-", "1.2.3"},
      {"build 20240101 then 3.4.5", "3.4.5"},
      {"version 1.2", std::nullopt},
      {"no version here", std::nullopt},
      {"", std::nullopt},
      // The first candidate decides, even when it does not read as a version.
      {"x 01.2.3 then 1.2.3", std::nullopt},
      {"tool 1.2.3-rc.1.", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto found = extract_semver(text);
    ASSERT_EQ(found.has_value(), expected.has_value()) << text;
    if (found) {
      EXPECT_EQ(found->to_string(), *expected) << text;
    }
  }
}

}  // namespace
}  // namespace tavrin::core

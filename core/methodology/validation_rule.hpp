#pragma once

// The checks an artifact definition of a methodology package asks of an
// artifact's Markdown text. In a manifest each rule is one map whose `type`
// key holds the tag (anywhere in the map) and whose other keys are the
// fields of that kind; a rule may also be written as a sequence of the tag
// followed by every field in order. Because the map is read whole before its
// kind is known, its scalars keep the type YAML gives them: an unquoted 42
// is a number, not the text "42".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/methodology/record_form.hpp"
#include "core/record.hpp"

namespace tavrin::core::methodology {

/// How a failed rule is graded.
enum class ValidationSeverity : std::uint8_t { Error, Warning, Info };

constexpr std::array<std::pair<ValidationSeverity, std::string_view>, 3> enum_names(ValidationSeverity) {
  return {{{ValidationSeverity::Error, "error"},
           {ValidationSeverity::Warning, "warning"},
           {ValidationSeverity::Info, "info"}}};
}

/// The artifact must contain each listed section.
struct RequiredSectionsRule {
  std::string id;
  ValidationSeverity severity = ValidationSeverity::Error;
  std::string message;
  std::vector<std::string> section_ids;

  static constexpr std::string_view record_name = "RequiredSections";
  static constexpr std::string_view tag = "required_sections";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("severity", self.severity);
    f.field("message", self.message);
    f.field("section_ids", self.section_ids);
  }
  friend bool operator==(const RequiredSectionsRule&, const RequiredSectionsRule&) = default;
};

/// A section must be at least `min_chars` long.
struct MinLengthRule {
  std::string id;
  ValidationSeverity severity = ValidationSeverity::Error;
  std::string message;
  std::string section_id;
  std::uint32_t min_chars = 0;

  static constexpr std::string_view record_name = "MinLength";
  static constexpr std::string_view tag = "min_length";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("severity", self.severity);
    f.field("message", self.message);
    f.field("section_id", self.section_id);
    f.field("min_chars", self.min_chars);
  }
  friend bool operator==(const MinLengthRule&, const MinLengthRule&) = default;
};

/// The section (or, without one, the whole artifact) must contain one of the keywords.
struct KeywordCheckRule {
  std::string id;
  ValidationSeverity severity = ValidationSeverity::Error;
  std::string message;
  std::vector<std::string> keywords;
  std::optional<std::string> section_id;

  static constexpr std::string_view record_name = "KeywordCheck";
  static constexpr std::string_view tag = "keyword_check";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("severity", self.severity);
    f.field("message", self.message);
    f.field("keywords", self.keywords);
    f.nullable("section_id", self.section_id);
  }
  friend bool operator==(const KeywordCheckRule&, const KeywordCheckRule&) = default;
};

/// The section (or the whole artifact) must match `pattern`.
struct RegexRule {
  std::string id;
  ValidationSeverity severity = ValidationSeverity::Error;
  std::string message;
  std::string pattern;
  std::optional<std::string> section_id;

  static constexpr std::string_view record_name = "Regex";
  static constexpr std::string_view tag = "regex";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("severity", self.severity);
    f.field("message", self.message);
    f.field("pattern", self.pattern);
    f.nullable("section_id", self.section_id);
  }
  friend bool operator==(const RegexRule&, const RegexRule&) = default;
};

/// The artifact's front matter must hold each listed key.
struct FrontmatterRule {
  std::string id;
  ValidationSeverity severity = ValidationSeverity::Error;
  std::string message;
  std::vector<std::string> required_fields;

  static constexpr std::string_view record_name = "Frontmatter";
  static constexpr std::string_view tag = "frontmatter";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("severity", self.severity);
    f.field("message", self.message);
    f.field("required_fields", self.required_fields);
  }
  friend bool operator==(const FrontmatterRule&, const FrontmatterRule&) = default;
};

/// One rule, tagged by `type`.
using ValidationRule =
    std::variant<RequiredSectionsRule, MinLengthRule, KeywordCheckRule, RegexRule, FrontmatterRule>;

constexpr TaggedUnion tagged_union(std::type_identity<ValidationRule>) {
  return {"ValidationRule"};
}

}  // namespace tavrin::core::methodology

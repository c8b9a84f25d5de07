#include "core/methodology/methodology_package.hpp"

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "core/yaml_text.hpp"

namespace tavrin::core::methodology {

namespace {

// True when the text holds no YAML document: nothing but blanks and comments.
bool holds_no_document(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    if (!line.empty() && !line.starts_with('#')) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

Result<MethodologyPackage, std::string> load_methodology_manifest(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return unexpected("Failed to read manifest at " + path.string() + ": " + text.error().reason);
  if (!is_valid_utf8(*text)) {
    return unexpected("Failed to read manifest at " + path.string() + ": stream did not contain valid UTF-8");
  }

  auto parse_failure = [&](const std::string& reason) {
    return unexpected("Failed to parse manifest at " + path.string() + ": " + reason);
  };
  // An empty file has no document at all, unlike a document whose value is
  // empty (which reads as an empty map).
  if (holds_no_document(*text)) return parse_failure("EOF while parsing a value");
  auto package = read_yaml<MethodologyPackage>(*text);
  if (!package) return parse_failure(package.error().display());
  return std::move(*package);
}

}  // namespace tavrin::core::methodology

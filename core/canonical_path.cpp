#include "core/canonical_path.hpp"

namespace tavrin::core {

std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) return canonical;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  auto normal = absolute.lexically_normal();
  // "a/b/" normalises to "a/b/"; drop the empty last component so it compares equal to "a/b".
  if (!normal.empty() && !normal.has_filename() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

}  // namespace tavrin::core

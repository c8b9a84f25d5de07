#include "adapters/tests/support/fixture_programs.hpp"

#include <cstdlib>

namespace tavrin::adapters::testing {

std::filesystem::path fixture_program(std::string_view name) {
  const char* build = std::getenv("TAVRIN_BUILD_DIR");
  return std::filesystem::path(build ? build : "build") / "tests" / "fixtures" / std::string(name);
}

std::filesystem::path link_program(const std::filesystem::path& dir, std::string_view name,
                                   const std::filesystem::path& target) {
  std::filesystem::create_directories(dir);
  const auto link = dir / std::string(name);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(std::filesystem::absolute(target), link);
  return link;
}

}  // namespace tavrin::adapters::testing

#include "tests/support/fixture_programs.hpp"

#include <cstdlib>
#include <string>

namespace tavrin::testing {

namespace fs = std::filesystem;

fs::path build_folder() {
  if (const char* build = std::getenv("TAVRIN_BUILD_DIR")) return build;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

fs::path fixture_program(std::string_view name) {
  return build_folder() / "tests" / "fixtures" / std::string(name);
}

fs::path link_program(const fs::path& dir, std::string_view name, const fs::path& target) {
  fs::create_directories(dir);
  const auto link = dir / std::string(name);
  fs::remove(link);
  fs::create_symlink(fs::absolute(target), link);
  return link;
}

}  // namespace tavrin::testing

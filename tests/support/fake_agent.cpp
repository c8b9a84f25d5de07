#include "tests/support/fake_agent.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/fixture_programs.hpp"

namespace tavrin::testing {

std::filesystem::path fake_agent() {
  // This file sits at tests/support/ in the source tree. A compiler cache that
  // shares results between checkouts names it relative to the build folder.
  std::filesystem::path source = __FILE__;
  if (source.is_relative()) source = (build_folder() / source).lexically_normal();
  return source.parent_path().parent_path() / "fixtures" / "fake-agent";
}

bool process_running_with_args(const std::vector<std::string>& args) {
  std::string wanted;
  for (const auto& a : args) {
    wanted += a;
    wanted.push_back('\0');
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    if (!in) continue;
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline == wanted) return true;
  }
  return false;
}

}  // namespace tavrin::testing

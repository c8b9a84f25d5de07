#include "tests/support/fake_agent.hpp"

#include <fstream>
#include <iterator>
#include <vector>

namespace tavrin::testing {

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

#include <string>
#include <vector>

#include "cli/cli_entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tavrin::cli::run_cli(args);
}

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"Tavrin desktop: a control room for AI coding agents", "tavrin-desktop"};
  app.set_version_flag("-V,--version", "tavrin-desktop " TAVRIN_VERSION);
  CLI11_PARSE(app, argc, argv);
  std::cerr << "[tavrin] the desktop window is not available in this build yet\n";
  return 1;
}

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"Tavrin usage analytics: turns an agent's local data into analytics files", "tavrin-analytics"};
  app.set_version_flag("-V,--version", "tavrin-analytics " TAVRIN_VERSION);
  CLI11_PARSE(app, argc, argv);
  std::cerr << "tavrin-analytics: the analytics aggregator is not available in this build yet\n";
  return 1;
}

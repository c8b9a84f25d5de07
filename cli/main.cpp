#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"Tavrin command line: drive a running engine, or run the headless engine", "tavrin-cli"};
  app.set_version_flag("-V,--version", "tavrin-cli " TAVRIN_VERSION);
  std::string root;
  bool json = false;
  bool verbose = false;
  app.add_option("--root", root, "Data root (default: $TAVRIN_ROOT, then ~/.tavrin)");
  app.add_flag("--json", json, "Print the JSON output envelope");
  app.add_flag("-v,--verbose", verbose, "Verbose logging");
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
  }
  return 0;
}

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"Tavrin MCP server for agent processes (JSON-RPC over standard input and output)", "tavrin-mcp"};
  app.set_version_flag("-V,--version", "tavrin-mcp " TAVRIN_VERSION);
  CLI11_PARSE(app, argc, argv);
  std::cerr << "[tavrin-mcp] the MCP server is not available in this build yet\n";
  return 1;
}

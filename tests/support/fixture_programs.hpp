#pragma once

// The fake programs built from tests/fixtures/*.cpp (fake agents, the fake MCP
// helper), and a folder on PATH holding one of them under a real program's name.

#include <filesystem>
#include <string_view>

namespace tavrin::testing {

/// The build folder: TAVRIN_BUILD_DIR when set, else the folder above the
/// running test program's own (test programs are built one folder below it).
std::filesystem::path build_folder();

/// `<build>/tests/fixtures/<name>`.
std::filesystem::path fixture_program(std::string_view name);

/// Links `target` as `dir/name` and returns that path.
std::filesystem::path link_program(const std::filesystem::path& dir, std::string_view name,
                                   const std::filesystem::path& target);

}  // namespace tavrin::testing

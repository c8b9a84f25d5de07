#pragma once

// The fake agent programs built from tests/fixtures/*.cpp, and a folder on
// PATH holding one of them under the name of the real program.

#include <filesystem>
#include <string_view>

namespace tavrin::adapters::testing {

/// `<build>/tests/fixtures/<name>` (the build folder from TAVRIN_BUILD_DIR).
std::filesystem::path fixture_program(std::string_view name);

/// Links `target` as `dir/name` and returns that path.
std::filesystem::path link_program(const std::filesystem::path& dir, std::string_view name,
                                   const std::filesystem::path& target);

}  // namespace tavrin::adapters::testing

#pragma once

// Whole files written and read by tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::testing {

/// Writes `content` to `path`, creating parent folders; a failure fails the current test.
void write_file(const std::filesystem::path& path, std::string_view content);
/// The whole content of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Writes an executable shell script to `path`.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace tavrin::testing

#pragma once

// The fake agent program of tests/fixtures and small helpers around it.

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::testing {

/// tests/fixtures/fake-agent of the source tree.
std::filesystem::path fake_agent();

/// True while a process whose command line holds exactly these arguments runs.
bool process_running_with_args(const std::vector<std::string>& args);

}  // namespace tavrin::testing

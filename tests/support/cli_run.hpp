#pragma once

// `tavrin-cli` run once as a child process, its exit status and output kept.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/process_run.hpp"
#include "tests/support/daemon_harness.hpp"

namespace tavrin::testing {

struct CliRun {
  int exit = -1;
  std::string out;
  std::string err;
  /// The standard output as JSON; a discarded value when it is not JSON.
  nlohmann::json envelope() const { return nlohmann::json::parse(out, nullptr, false); }
};

/// Runs the command line with `args`, after `--root root` when a root is
/// given, with HOME at `home` and neither TAVRIN_ROOT nor the command line's
/// timing variables inherited; `env` is set last.
inline CliRun run_cli_program(const std::optional<std::filesystem::path>& root,
                              const std::filesystem::path& home, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  core::SpawnOptions options(daemon_program().string());
  if (root) options.args = {"--root", root->string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env_set("HOME", home.string());
  for (const char* name : {"TAVRIN_ROOT", "TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "TAVRIN_CLI_POLL_INTERVAL_MS"})
    options.env_remove(name);
  for (const auto& [name, value] : env) options.env_set(name, value);
  auto result = core::run_with_limit(options, {std::chrono::seconds(30), std::chrono::seconds(2)});
  if (!result) {
    ADD_FAILURE() << "could not run the command line: " << result.error().message;
    return {};
  }
  return CliRun{result->status.code.value_or(-1), result->out, result->err};
}

}  // namespace tavrin::testing

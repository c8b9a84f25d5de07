#include "cli/cli_entry.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/cli_envelope.hpp"
#include "cli/command_tree.hpp"
#include "cli/dispatch.hpp"
#include "core/log.hpp"
#include "core/storage_paths.hpp"

namespace tavrin::cli {

namespace {

using commands::CliError;

Result<std::string, CliError> resolve_root(const GlobalArgs& global) {
  std::filesystem::path root;
  if (global.root && !global.root->empty()) {
    root = *global.root;
  } else {
    auto resolved = core::storage_root();
    if (!resolved) return unexpected(CliError::failure("storage_error", resolved.error().payload()));
    root = *resolved;
  }
  // A relative root counts from the invocation directory.
  std::error_code error;
  auto absolute = std::filesystem::absolute(root, error);
  if (error)
    return unexpected(CliError::failure(
        "storage_error", fmt::format("cannot resolve {}: {}", root.string(), error.message())));
  return absolute.lexically_normal().string();
}

void init_logging(const ParsedCommand& parsed) {
  core::log::LogConfig config;
  if (parsed.command == Command::Run && !parsed.run.has_subcommand) {
    config.filter = parsed.run.log_level;
  } else {
    config.filter = parsed.global.verbose ? "debug" : "warn";
  }
  if (!core::log::init(config)) {
    config.filter = "info";
    (void)core::log::init(config);
  }
}

}  // namespace

int run_cli(const std::vector<std::string>& args, OutputStreams& streams) {
  auto parsed = parse_command_line(args);
  if (!parsed) {
    if (!parsed.error().out.empty()) (void)streams.write_out(parsed.error().out);
    if (!parsed.error().err.empty()) (void)streams.write_err(parsed.error().err);
    return parsed.error().exit_code;
  }
  init_logging(*parsed);

  CommandContext context = CommandContext::begin("");
  context.streams = &streams;
  context.verbose = parsed->global.verbose;

  if (parsed->global.json && !accepts_json_envelope(parsed->command)) {
    auto error = CliError::usage(fmt::format("--json is not supported by `{}`; use its --format option",
                                             command_name(parsed->command)));
    if (parsed->command == Command::Run)
      error = CliError::usage("--json is not supported by the daemon `run`");
    return print_command_error(false, context, error);
  }
  context.json = parsed->global.json;

  auto root = resolve_root(parsed->global);
  if (!root) return print_command_error(context.json, context, root.error());
  context.root = *root;
  ::setenv("TAVRIN_ROOT", context.root.c_str(), 1);

  auto outcome = dispatch_command(*parsed, context);
  if (!outcome) return print_command_error(context.json, context, outcome.error());
  if (outcome->output) return print_command_output(context, *outcome->output);
  streams.flush_out();
  return outcome->exit_status;
}

}  // namespace tavrin::cli

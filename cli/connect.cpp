#include "cli/connect.hpp"

#include <fmt/core.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace tavrin::cli {

using commands::CliError;
using commands::RuntimeClient;
using commands::RuntimeEndpoint;
using commands::RuntimeError;

namespace {

constexpr std::string_view kDiscoveryDeadline = "CLI deadline expired during runtime discovery";

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Result<RuntimeClient, RuntimeError> load_operator_client(const RuntimeEndpoint& endpoint,
                                                         const std::filesystem::path& auth_path) {
  if (!endpoint.credential_file_present) {
    return unexpected(
        RuntimeError::auth(fmt::format("{} is missing for a reachable runtime", auth_path.string())));
  }
  auto text = core::read_file(auth_path);
  if (!text) {
    const auto& error = text.error();
    return unexpected(RuntimeError::discovery(fmt::format(
        "cannot read {}: {}", auth_path.string(), error.reason.empty() ? error.message : error.reason)));
  }
  if (!core::is_valid_utf8(*text)) {
    return unexpected(RuntimeError::discovery(
        fmt::format("cannot read {}: stream did not contain valid UTF-8", auth_path.string())));
  }
  auto credential = core::trim(*text);
  if (credential.empty()) return unexpected(RuntimeError::auth("operator credential is empty"));
  if (!valid_header_value(credential))
    return unexpected(RuntimeError::auth("operator credential is invalid"));
  return RuntimeClient(endpoint.base_url, endpoint.host_id, std::string(credential), endpoint.http);
}

Result<RuntimeClient, CliError> connect_runtime(CommandContext& context) {
  auto paths = commands::storage_paths_for_root(context.root);
  auto endpoint = commands::probe_engine_runtime(paths);
  if (!endpoint) return unexpected(CliError::from_runtime_error(endpoint.error()));
  context.host_id = endpoint->host_id;
  auto client = load_operator_client(*endpoint, paths.mcp_auth_file);
  if (!client) return unexpected(CliError::from_runtime_error(client.error()));
  return std::move(*client);
}

Result<RuntimeClient, CliError> connect_runtime_by_deadline(CommandContext& context,
                                                            const commands::CommandBudget& budget,
                                                            const commands::WaitProgress::Snapshot& details) {
  if (!budget.deadline_applies) return connect_runtime(context);
  auto deadline = context.start + budget.budget;
  auto now = std::chrono::steady_clock::now();
  if (deadline <= now)
    return unexpected(commands::cli_timeout_error(std::string(kDiscoveryDeadline), details));

  auto paths = commands::storage_paths_for_root(context.root);
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
  auto endpoint = commands::probe_engine_runtime(
      paths, std::min<std::chrono::nanoseconds>(left, commands::kHealthTimeout));
  if (!endpoint) {
    if (endpoint.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(commands::cli_timeout_error(std::string(kDiscoveryDeadline), details));
    }
    return unexpected(CliError::from_runtime_error(endpoint.error()));
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    return unexpected(commands::cli_timeout_error(std::string(kDiscoveryDeadline), details));
  }
  context.host_id = endpoint->host_id;
  auto client = load_operator_client(*endpoint, paths.mcp_auth_file);
  if (!client) return unexpected(CliError::from_runtime_error(client.error()));
  return std::move(*client);
}

CliError wrap_stop_request_failure(const RuntimeError& error, std::string_view failure_label,
                                   std::string_view deadline_label, const commands::WaitProgress& progress) {
  auto mapped =
      CliError::from_runtime_error(RuntimeError::stop_unverified(std::string(failure_label), error));
  if (mapped.exit_class != commands::exit_class::kTimeout) return mapped;
  return commands::cli_timeout_error(fmt::format("{}: {}", deadline_label, mapped.message),
                                     progress.snapshot());
}

}  // namespace tavrin::cli

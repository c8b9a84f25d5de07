#include "cli/commands/host_key.hpp"

#include <fmt/format.h>

#include <system_error>

#include "cli/daemon/api_key_mask.hpp"
#include "core/log.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::string_view kChannelsTarget = "tavrin_engine::channels";
constexpr std::string_view kTenantTarget = "tavrin_cli::commands::host_key";

}  // namespace

Result<void, std::string> store_cli_api_key(const CredentialsLocation& location, std::string_view key) {
  // A file that cannot be read keeps the desktop's key and clusters: refusing
  // is the only way not to lose them.
  auto loaded = CredentialsFile::load(location);
  CredentialsFile credentials;
  if (loaded && *loaded) credentials = std::move(**loaded);
  if (!loaded && loaded.error() != "Could not determine credentials directory")
    return unexpected(loaded.error());
  credentials.api_key_cli = std::string(key);
  return CredentialsFile::save(location, credentials);
}

std::string unverified_activation_message(std::string_view key, std::string_view environment) {
  return fmt::format("Stored API key {} for environment '{}' (server verification skipped).",
                     daemon::mask_api_key(key), environment);
}

void reset_cli_identity_state(const std::filesystem::path& root, bool forget_tenant_files) {
  std::error_code error;
  std::filesystem::remove(root / "channel_read_state.cli.json", error);
  if (error)
    log::warn(kChannelsTarget, "channel_read_state could not remove the mirror: {}", error.message());

  if (!forget_tenant_files) {
    log::info(kTenantTarget, "An engine is running for {}; leaving the root-shared team and governance files",
              root.string());
    return;
  }
  auto teams = root / "assistant-teams";
  if (std::filesystem::is_directory(std::filesystem::symlink_status(teams, error))) {
    std::filesystem::remove_all(teams, error);
    if (error) {
      log::warn(kTenantTarget, "Failed to remove the retired assistant-teams directory: {}", error.message());
    } else {
      log::info(kTenantTarget, "Removed the retired assistant-teams directory under {}", root.string());
    }
  }
  for (const char* name : {"org-constitution.md", "org-permissions.yaml"}) {
    std::filesystem::remove(root / name, error);
    if (error) log::warn(kTenantTarget, "forget_tenant_files: failed to remove {}", (root / name).string());
  }
}

}  // namespace tavrin::cli::commands

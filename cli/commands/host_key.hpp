#pragma once

// The command line's own host key, kept beside the desktop program's key in
// the credentials file, and the clean-up of the previous identity's local
// state once a new key is stored.

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/commands/credentials_file.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// Sets `api_key_cli` (the caller trims the key and refuses a blank one) and
/// saves the file; every other member is written back as loaded. A file that
/// exists but cannot be read or parsed is left alone and its error returned.
Result<void, std::string> store_cli_api_key(const CredentialsLocation& location, std::string_view key);

/// The line `activate` prints when it stores a key without asking the server;
/// the key appears only masked.
std::string unverified_activation_message(std::string_view key, std::string_view environment);

/// Removes the command line's channel read-state mirror and, when
/// `forget_tenant_files` (no engine listens on the root), the root-shared team
/// and governance files. Logs its failures; never fails.
void reset_cli_identity_state(const std::filesystem::path& root, bool forget_tenant_files);

}  // namespace tavrin::cli::commands

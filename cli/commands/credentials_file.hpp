#pragma once

// The host credentials file of a cloud environment: the desktop program's API
// key and the command line's own, each with its relay cluster reference.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::cli::commands {

/// Where a credentials file lives: `credentials.toml` for "production",
/// `credentials.{environment}.toml` otherwise, in the data root (the home data
/// root when none is given).
struct CredentialsLocation {
  std::string environment = "production";
  std::optional<std::filesystem::path> root;
};

/// A relay cluster reference as stored.
struct StoredCluster {
  std::string id;
  std::string ws_url;
  std::string http_base_url;
};

struct CredentialsFile {
  std::string api_key;  ///< the desktop program's key; empty when unset
  std::optional<std::string> api_key_cli;
  std::optional<StoredCluster> cluster;
  std::optional<StoredCluster> cluster_cli;

  /// The file's path; none without a root and a home directory.
  static std::optional<std::filesystem::path> path_of(const CredentialsLocation& location);
  /// The record, nothing for a missing file, or "Could not determine
  /// credentials directory", "Failed to read credentials file {}: {}",
  /// "Failed to parse credentials file {}: {}".
  static Result<std::optional<CredentialsFile>, std::string> load(const CredentialsLocation& location);
  /// Writes the whole record as a new owner-only file (never readable by
  /// others, not even while written: a temporary file created 0600, renamed
  /// over the old one under the file's lock).
  static Result<void, std::string> save(const CredentialsLocation& location,
                                        const CredentialsFile& credentials);

  /// The record as TOML text (absent optional members left out).
  std::string to_toml() const;
};

/// The command line's host key: `TAVRIN_API_KEY` when set, valid Unicode and
/// not empty; else `api_key_cli`, then `api_key`, when not empty; else none
/// (also when the file cannot be read).
std::optional<std::string> resolve_api_key(std::string_view environment,
                                           const std::optional<std::filesystem::path>& root);

}  // namespace tavrin::cli::commands

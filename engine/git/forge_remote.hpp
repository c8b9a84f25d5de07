#pragma once

// Reading a git remote's address for the host and repository path behind it,
// and showing an address with its credentials hidden.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::git {

/// A recognised network remote.
struct ForgeRemote {
  std::string host;  ///< ASCII letters lowered
  std::string path;  ///< e.g. "org/repo": no leading or trailing "/", no final ".git"; never empty
  std::optional<std::uint16_t> port;  ///< URL remotes naming a port other than the scheme's default
  bool has_credentials = false;       ///< the address names a user or a password

  friend bool operator==(const ForgeRemote&, const ForgeRemote&) = default;
};

/// The remote behind an ssh, git, http or https URL or an scp-like
/// "user@host:path" address; none for local forms ("/x", "./x", "../x",
/// "file:", "ext::", "fd::"), "host:path" without a user, and anything else.
std::optional<ForgeRemote> parse_forge_remote(std::string_view remote);

/// The trimmed address with the part before its last "@" replaced by "***"
/// ("https://***@host/x", "***@host:x") when it carries credentials;
/// otherwise the trimmed address.
std::string mask_remote_credentials(std::string_view remote);

/// `message` with every occurrence of `remote` replaced by its masked form
/// when the address carries credentials; otherwise `message` unchanged.
std::string redact_remote_in_message(std::string_view message, std::string_view remote);

}  // namespace tavrin::engine::git

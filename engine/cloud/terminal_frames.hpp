#pragma once

// The relay frames about a host's terminals: the sealed working directory a
// terminal row may carry, the `terminal_list_response` that tells remote
// clients which terminals a scope has, and `terminal_exited`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cloud/encryption_manager.hpp"
#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine::cloud {

/// A terminal's working directory sealed with the organisation key; none
/// (logged "terminal cwd envelope omitted for {}") when it cannot be sealed.
std::optional<SealedText> seal_terminal_cwd(const EncryptionManager* encryption, const std::string& cwd);

/// One terminal of a `terminal_list_response`.
struct RelayTerminalInfo {
  std::optional<std::string> restore_state;
  std::optional<std::string> stream_id;
  std::string terminal_id;
  std::string shell;
  std::uint32_t pid = 0;
  std::string title;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  /// The sealed working directory, when it could be sealed.
  std::optional<SealedText> cwd;
};

/// The terminal list frame of one scope: `type`, then `project_id` for a
/// project scope or `host_id` for the host's own, then `terminals` (each
/// with `restore_state` when it has one, `stream_id`, `terminal_id`,
/// `shell`, `pid`, `title`, `cols`, `rows`, and `encrypted`, `content`,
/// `nonce` when its directory is sealed).
std::string terminal_list_response(const terminal::TerminalScope& scope, const std::string& host_id,
                                   const std::vector<RelayTerminalInfo>& terminals);

/// The frame that tells remote clients a terminal's process ended.
std::string terminal_exited_frame(const terminal::TerminalScope& scope, const std::string& host_id,
                                  const std::string& terminal_id, std::optional<std::int32_t> exit_code);

}  // namespace tavrin::engine::cloud

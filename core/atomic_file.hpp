#pragma once

// State files: whole-file reads, and writes that replace a file in one step so
// a reader sees either the old content or the new, never a mix.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::core {

struct AtomicWriteOptions {
  /// Mode 0600 instead of 0666 before the umask. Credentials use it: the file is created with
  /// this mode, so it never exists with wider permissions.
  bool owner_only = false;
};

/// Replaces `path` with `bytes`: writes a temporary sibling
/// (".<name>.<pid>.<counter>.tmp", created exclusively with the final mode: 0666 before
/// the umask, or 0600), syncs
/// it, renames it over `path` and syncs the folder (best effort). Creates the
/// parent folder when missing. On failure the temporary file is removed and
/// the old file is left as it was.
Result<void, IoError> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteOptions& options = {});

/// `atomic_write` with mode 0600.
Result<void, IoError> write_owner_only(const std::filesystem::path& path, std::string_view bytes);

/// `atomic_write` under the advisory lock file `lock_path` (default: `path` +
/// ".lock"). Waits `timeout` for the lock (none: without a limit); a lock
/// still held then fails with kind TimedOut and nothing is written.
Result<void, IoError> atomic_write_locked(
    const std::filesystem::path& path, std::string_view bytes, const AtomicWriteOptions& options = {},
    const std::optional<std::filesystem::path>& lock_path = std::nullopt,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

/// The lock file `atomic_write_locked` uses by default: `path` + ".lock".
std::filesystem::path default_lock_path(const std::filesystem::path& path);

/// The whole content of a file; a missing file is an error of kind NotFound.
Result<std::string, IoError> read_file(const std::filesystem::path& path);

/// The whole content of a file, or nullopt when it does not exist.
Result<std::optional<std::string>, IoError> read_file_if_exists(const std::filesystem::path& path);

/// Where `preserve_corrupt` moves a file: its extension replaced by "json.bak"
/// (forge-tokens.json → forge-tokens.json.bak, state → state.json.bak).
std::filesystem::path corrupt_backup_path(const std::filesystem::path& path);

/// Moves a file that could not be parsed aside to `corrupt_backup_path`,
/// replacing an older backup; returns the backup path. The error says which
/// step failed: "remove" (the old backup) or "rename".
Result<std::filesystem::path, IoError> preserve_corrupt(const std::filesystem::path& path);

}  // namespace tavrin::core

#pragma once

// A cheap fingerprint of the configuration file a repository's remotes live
// in, so cached remote addresses are reused until that file changes. Looks at
// files only; never runs git.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

namespace tavrin::engine::git {

/// The file "config" of a git directory, or the one of the common directory
/// its "commondir" file names. Never fails and does not check existence.
std::filesystem::path config_path_in_git_dir(const std::filesystem::path& git_dir);

/// One version of a repository's configuration file.
struct GitConfigSnapshot {
  /// No configuration file was located.
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  /// A regular file of at most 1 MiB, read whole.
  struct Digest {
    std::filesystem::path path;
    std::uint64_t length = 0;
    std::array<std::uint8_t, 32> sha256{};
    friend bool operator==(const Digest&, const Digest&) = default;
  };
  /// A file that exists but was not read whole: identified by its attributes.
  struct Stat {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> mtime;  ///< seconds, nanoseconds
    friend bool operator==(const Stat&, const Stat&) = default;
  };
  /// A configuration path was located but its attributes could not be read.
  struct Unreadable {
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };

  std::variant<Missing, Digest, Stat, Unreadable> value;

  /// Equal snapshots describe the same version of the file.
  friend bool operator==(const GitConfigSnapshot&, const GitConfigSnapshot&) = default;
};

/// The largest configuration file that is read and hashed.
inline constexpr std::uint64_t kConfigDigestLimit = 1024 * 1024;

/// The snapshot of the configuration of the repository at `working_dir` (its
/// ".git" directory or pointer file, or the directory itself when bare).
/// Never fails: every failure is one of the variants.
GitConfigSnapshot snapshot_git_config(const std::filesystem::path& working_dir);

}  // namespace tavrin::engine::git

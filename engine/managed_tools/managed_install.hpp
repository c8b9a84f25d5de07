#pragma once

// A family of developer tools (language servers, debug adapters, their
// plug-ins) kept installed under a folder the system owns. Each tool is a
// pinned artifact: a source, the SHA-256 its download must have, how it is
// unpacked and the entry its users need. Only the stamp file
// `.tavrin-install.json`, written last, marks a finished install, so an
// interrupted install counts as absent and is redone from the start.
//
// Layout under the root: downloads/{id}-{version}.{ext} (the download),
// {id}/{version}.tmp (staging), {id}/{version} (the install with its stamp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::core {
class Runtime;
}

namespace tavrin::engine::managed_tools {

/// How a download becomes content: unpacked archives, or a jar placed as it is.
enum class ArchiveKind { TarGz, Zip, Jar };
/// "tar.gz", "zip" or "jar": the end of the download's file name.
std::string_view archive_extension(ArchiveKind kind);

/// The unpacked content is acceptable (none) or a short text of what is missing.
using LayoutCheck = std::function<std::optional<std::string>(const std::filesystem::path& staging)>;

/// One pinned artifact.
struct ManagedArtifact {
  std::string id;
  std::string version;
  /// http(s) URL or `file://` followed by a local path.
  std::string url;
  /// 64 hexadecimal digits, compared without regard to letter case.
  std::string sha256;
  ArchiveKind archive_kind = ArchiveKind::TarGz;
  /// Relative to the install folder: what the users need.
  std::optional<std::string> entry;
  /// The entry must be a regular file and is made executable.
  bool executable_entry = false;
  LayoutCheck layout_check;
};

enum class InstallPhase { Downloading, Verifying, Extracting };
/// "downloading", "verifying" or "extracting".
std::string_view install_phase_name(InstallPhase phase);

struct ManagedInstallProgress {
  std::string artifact;
  InstallPhase phase = InstallPhase::Downloading;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  friend bool operator==(const ManagedInstallProgress&, const ManagedInstallProgress&) = default;
};

struct ManagedInstallStatus {
  bool available = false;
  bool installed = false;
  /// The first artifact's version, only when installed.
  std::optional<std::string> version;
  std::optional<ManagedInstallProgress> in_progress;
  /// The display text of the error that ended the last run.
  std::optional<std::string> error;
};

/// The front end's form: `available`, `installed`, `version`, `inProgress`
/// (`artifact`, `phase`, `bytesDone`, `bytesTotal`) and `error`, absent values null.
nlohmann::json status_json(const ManagedInstallStatus& status);

/// Why one artifact was not installed.
struct ManagedInstallError {
  enum class Kind { Download, DigestMismatch, Extract, Layout, Io };
  Kind kind = Kind::Io;
  std::string id;
  /// Download and Io: the finished message; Extract and Layout: the detail.
  std::string message;
  /// DigestMismatch: the pin as configured and the computed lowercase digest.
  std::string expected;
  std::string actual;

  /// "download", "digest_mismatch", "extract", "layout" or "io".
  std::string_view code() const;
  /// The Download and Io message; "{id} download did not match its pinned SHA-256
  /// (expected {}, got {}); nothing was installed"; "could not extract {id}: {}";
  /// "{id} archive did not have the expected layout: {}".
  std::string display() const;
};

/// The stamp record, all three fields text.
struct InstallStamp {
  std::string version;
  std::string sha256;
  /// RFC 3339 in UTC with +00:00.
  std::string installed_at;
};

/// The stamp's text: one key per line, two spaces in, no final newline.
std::string encode_install_stamp(const InstallStamp& stamp);
/// The stamp in `text`; none when a key is missing or repeated, a value is
/// not a string, or anything follows the object.
std::optional<InstallStamp> parse_install_stamp(std::string_view text);
/// Whether `dir`'s stamp is readable and carries `version` exactly.
bool stamp_matches_version(const std::filesystem::path& dir, std::string_view version);

/// `dir` joined with `entry` when the entry is a plain relative path (no
/// leading "/", no leading "." piece, no ".." piece, not empty); else none.
std::optional<std::filesystem::path> plain_entry_path(const std::filesystem::path& dir,
                                                      std::string_view entry);
/// The part of `url` after its last "/" (the whole URL without one).
std::string jar_file_name(std::string_view url);

class ManagedInstall : public std::enable_shared_from_this<ManagedInstall> {
 public:
  /// `download_timeout` bounds one download; `runtime` carries background
  /// runs (none: a thread of their own).
  ManagedInstall(std::filesystem::path root, std::vector<ManagedArtifact> artifacts,
                 std::chrono::seconds download_timeout, core::Runtime* runtime = nullptr);

  /// Starts a background run when idle and some artifact is missing; the
  /// status returned already shows the new progress. Without a shared owner
  /// the run happens on the caller's thread before the status is returned.
  ManagedInstallStatus start();
  /// A fresh snapshot; tests the disk on every call.
  ManagedInstallStatus status() const;

  /// Where the installed artifact's entry (or its install folder) is; none
  /// when it is not installed.
  static std::optional<std::filesystem::path> installed_binary(const std::filesystem::path& root,
                                                               const ManagedArtifact& artifact);

  /// The background run: each missing artifact in order, the first failure
  /// ending it; then idle, with the failure's text as the last error.
  void install_missing();
  /// Downloads, verifies, unpacks, checks and stamps one artifact.
  Result<void, ManagedInstallError> install_artifact(const ManagedArtifact& artifact);

  const std::filesystem::path& root() const { return root_; }
  const std::vector<ManagedArtifact>& artifacts() const { return artifacts_; }
  std::chrono::seconds download_timeout() const { return download_timeout_; }
  std::filesystem::path install_dir(const ManagedArtifact& artifact) const;
  std::filesystem::path staging_dir(const ManagedArtifact& artifact) const;

 private:
  void set_progress(ManagedInstallProgress progress);
  ManagedInstallStatus status_locked() const;

  std::filesystem::path root_;
  std::vector<ManagedArtifact> artifacts_;
  std::chrono::seconds download_timeout_;
  core::Runtime* runtime_;
  mutable std::mutex mutex_;
  std::optional<ManagedInstallProgress> progress_;
  std::optional<std::string> last_error_;
};

}  // namespace tavrin::engine::managed_tools

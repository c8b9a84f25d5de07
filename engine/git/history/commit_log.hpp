#pragma once

// Reading git's log and commit-detail output: log entries in the system's
// fixed pretty format into `GitCommit`, and the per-file counts and change
// letters of one commit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::engine::git::history {

/// The pretty format every log and show of a commit record uses: nine fields
/// separated by 0x1F, each entry ended by 0x1E.
inline constexpr std::string_view kLogPrettyFormat =
    "--pretty=format:%H%x1f%h%x1f%an%x1f%ae%x1f%aI%x1f%P%x1f%D%x1f%s%x1f%b%x1e";

/// One commit as the log and history views show it.
struct GitCommit {
  std::string hash;
  std::string short_hash;
  std::string author_name;
  std::string author_email;
  std::string timestamp;  ///< the author date in strict ISO 8601, as git printed it
  std::string subject;
  std::string body;
  std::vector<std::string> parents;
  std::vector<std::string> refs;  ///< decorations as git printed them

  static constexpr std::string_view record_name = "GitCommit";
  static void fields(auto& f, auto& self) {
    f.field("hash", self.hash);
    f.field("short_hash", self.short_hash);
    f.field("author_name", self.author_name);
    f.field("author_email", self.author_email);
    f.field("timestamp", self.timestamp);
    f.field("subject", self.subject);
    f.field("body", self.body);
    f.field("parents", self.parents);
    f.field("refs", self.refs);
  }
  friend bool operator==(const GitCommit&, const GitCommit&) = default;
};

/// Line counts of one file of a commit.
struct NumstatEntry {
  std::string path;
  std::optional<std::uint32_t> additions;  ///< none for a binary file
  std::optional<std::uint32_t> deletions;
  std::optional<std::string> old_path;

  friend bool operator==(const NumstatEntry&, const NumstatEntry&) = default;
};

/// The change letter of one file of a commit.
struct CommitNameStatusEntry {
  std::string status;  ///< one character: "A", "M", "D", "R", "C", ...
  std::string path;
  std::optional<std::string> old_path;

  friend bool operator==(const CommitNameStatusEntry&, const CommitNameStatusEntry&) = default;
};

/// One entry of the log output; none when it is empty or has no commit id.
std::optional<GitCommit> parse_log_record(std::string_view entry);
/// Every commit of a log output, in output order.
std::vector<GitCommit> parse_log_output(std::string_view text);

/// "show --numstat --format=" output (line form).
std::vector<NumstatEntry> parse_numstat(std::string_view text);
/// The same with "-z": exact paths; a rename's two paths follow as fields of their own.
std::vector<NumstatEntry> parse_numstat_z(std::string_view text);

/// "show --name-status --format=" output (line form).
std::vector<CommitNameStatusEntry> parse_commit_name_status(std::string_view text);
/// The same with "-z": exact paths; renames and copies carry two paths.
std::vector<CommitNameStatusEntry> parse_commit_name_status_z(std::string_view text);

}  // namespace tavrin::engine::git::history

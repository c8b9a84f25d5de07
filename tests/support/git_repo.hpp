#pragma once

// Real git repositories in temporary folders for the engine's tests: a working
// repository, optionally with a bare `origin` reached over a local path, and
// helpers to write files, commit and run plain git. No network, and never the
// user's own git configuration or home.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::testing {

/// Points HOME, XDG_CONFIG_HOME and the git identity of this test process (and
/// so of every git child it starts) at a private temporary home with a small
/// `.gitconfig` (default branch "main", a committer identity), turns system
/// config off and makes git's messages English. Idempotent; called by
/// `TestRepo` itself.
void isolate_git_environment();

/// What a plain git run left.
struct GitRun {
  int code = -1;  ///< exit code; -1 when git could not start or was killed
  std::string out;
  std::string err;
};

/// Runs plain git (not our builder) with `args` in `dir`, capturing both outputs.
GitRun run_git(const std::filesystem::path& dir, const std::vector<std::string>& args);
/// As `run_git`, failing the current test when git does not exit with 0; the standard output.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

/// A working repository on branch "main" in a temporary folder.
class TestRepo {
 public:
  /// A new repository at `<tmp>/work` with no commits and no remote.
  static TestRepo empty();
  /// A repository with one commit (README.md) on "main".
  static TestRepo with_commit();
  /// A repository with one commit on "main" pushed to a bare repository at
  /// `<tmp>/origin.git`, configured as `origin` with "main" tracking origin/main.
  static TestRepo with_origin();

  /// The temporary folder holding the work tree, the origin and anything else.
  const std::filesystem::path& root() const { return root_.path(); }
  /// The working tree.
  const std::filesystem::path& work() const { return work_; }
  /// The bare origin (only with `with_origin`).
  std::filesystem::path origin() const { return root() / "origin.git"; }

  /// Writes a file below the work tree.
  void write(const std::filesystem::path& relative, std::string_view content) const;
  /// Stages everything and commits it; the new commit id.
  std::string commit_all(std::string_view message) const;
  /// Writes one file and commits it; the new commit id.
  std::string commit_file(const std::filesystem::path& relative, std::string_view content,
                          std::string_view message) const;
  /// Plain git in the work tree (see `git`).
  std::string git(const std::vector<std::string>& args) const;
  /// The commit id of HEAD.
  std::string head() const;
  /// A second clone of the origin at `<tmp>/<name>` (only with `with_origin`).
  std::filesystem::path clone_origin(std::string_view name) const;

 private:
  TestRepo();

  TempDir root_;
  std::filesystem::path work_;
};

/// The commit id `text` with surrounding white space removed.
std::string trimmed(std::string_view text);

}  // namespace tavrin::testing

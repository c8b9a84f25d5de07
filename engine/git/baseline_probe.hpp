#pragma once

// Where a working tree stood before an agent touched it: a commit capturing
// the tree with its uncommitted changes, and the untracked files. The session
// lifecycle records both on the work item through this interface, so it never
// starts git itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::engine::git {

class GitBaselineProbe {
 public:
  virtual ~GitBaselineProbe() = default;

  /// A commit id standing for the tree in `dir` (uncommitted changes
  /// included), or none. Blocking; never fails otherwise.
  virtual std::optional<std::string> base_commit(const std::filesystem::path& dir) const = 0;
  /// Untracked, not ignored paths relative to `dir`, as git prints them; empty
  /// when git fails. Blocking.
  virtual std::vector<std::string> untracked_files(const std::filesystem::path& dir) const = 0;
};

/// The probe that asks git: "stash create" (HEAD for a clean tree or when it
/// fails) and "ls-files --others --exclude-standard". Holds no state.
class GitCliBaselineProbe final : public GitBaselineProbe {
 public:
  std::optional<std::string> base_commit(const std::filesystem::path& dir) const override;
  std::vector<std::string> untracked_files(const std::filesystem::path& dir) const override;
};

}  // namespace tavrin::engine::git

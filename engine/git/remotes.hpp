#pragma once

// The remotes of a repository: listed with their fetch and push addresses,
// added, removed, renamed and re-pointed. Names and addresses from callers are
// checked and trimmed before they reach git.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// One remote as git lists it.
struct GitRemote {
  std::string name;
  std::string fetch_url;  ///< empty when git listed none
  std::string push_url;   ///< empty when git listed none

  static constexpr std::string_view record_name = "GitRemote";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("fetch_url", self.fetch_url);
    f.field("push_url", self.push_url);
  }
  friend bool operator==(const GitRemote&, const GitRemote&) = default;
};

/// The remotes in order of first appearance. Error: "git remote failed: {}".
Result<std::vector<GitRemote>, GitError> remote_list(const std::filesystem::path& dir);

/// Errors: "invalid remote name: {as given}", "invalid remote URL: {as
/// given}" (nothing runs), "git remote add failed: {}".
Result<void, GitError> remote_add(const std::filesystem::path& dir, std::string_view name,
                                  std::string_view url);

/// Errors: "invalid remote name: {}", "git remote remove failed: {}".
Result<void, GitError> remote_remove(const std::filesystem::path& dir, std::string_view name);

/// Errors: "invalid remote name: {}" (the current name checked first), "git
/// remote rename failed: {}".
Result<void, GitError> remote_rename(const std::filesystem::path& dir, std::string_view current,
                                     std::string_view new_name);

/// Errors: "invalid remote name: {}", "invalid remote URL: {}", "git remote
/// set-url failed: {}".
Result<void, GitError> remote_set_url(const std::filesystem::path& dir, std::string_view name,
                                      std::string_view url);

/// Reads the output of "remote -v": one remote per distinct name, in order
/// of first appearance, "(push)" lines giving the push address.
std::vector<GitRemote> parse_remote_list(std::string_view text);

}  // namespace tavrin::engine::git

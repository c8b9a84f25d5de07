#include "engine/git/validation.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/code_points.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Every character passes `allowed`; false for invalid UTF-8.
template <class Fn>
bool all_characters(std::string_view text, Fn&& allowed) {
  return for_each_code_point(text, allowed);
}

bool no_space_or_control(char32_t c) {
  return !core::is_unicode_white_space(c) && !is_control(c);
}

}  // namespace

bool is_safe_user_ref(std::string_view text) {
  if (text.empty() || text.starts_with('+') || text.starts_with('-')) return false;
  if (contains(text, "..") || contains(text, "@{") || contains(text, ":")) return false;
  return all_characters(text, no_space_or_control);
}

Result<void, GitError> check_branch_name(std::string_view name) {
  std::string_view trimmed = core::trim(name);
  if (trimmed.empty()) return unexpected(GitError("branch name is empty"));
  auto invalid = [&] { return GitError("invalid branch name: " + core::rust_debug_string(name)); };
  if (trimmed.starts_with('-')) return unexpected(invalid());
  auto output = git_command().args({"check-ref-format", "--branch", trimmed}).output();
  if (!output) return unexpected(GitError("git check-ref-format failed: " + output.error().message));
  if (!output->success()) return unexpected(invalid());
  return {};
}

bool is_safe_remote_url(std::string_view text) {
  if (text.empty() || text.starts_with('-')) return false;
  if (text.starts_with("ext::") || text.starts_with("fd::")) return false;
  return all_characters(text, [](char32_t c) { return !is_control(c); });
}

bool is_commit_id_argument(std::string_view text) {
  return text.size() >= 4 && text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_valid_tag_name(std::string_view name) {
  if (name.empty()) return false;
  char first = name.front();
  char last = name.back();
  if (first == '-' || first == '.' || first == '/' || last == '.' || last == '/') return false;
  if (name.ends_with(".lock")) return false;
  if (contains(name, "..") || contains(name, "//") || contains(name, "@{")) return false;
  return all_characters(name, [](char32_t c) {
    return no_space_or_control(c) && std::u32string_view(U"*:?[\\^~").find(c) == std::u32string_view::npos;
  });
}

Result<void, GitError> check_pr_url(std::optional<std::string_view> url) {
  if (!url) return {};
  std::string_view trimmed = core::trim(*url);
  if (trimmed.empty()) return {};
  bool web = trimmed.starts_with("https://") || trimmed.starts_with("http://");
  if (web && all_characters(trimmed, [](char32_t c) { return !is_control(c); })) return {};
  return unexpected(GitError("invalid pr_url: " + core::rust_debug_string(trimmed)));
}

Result<void, GitError> check_base_branch(std::optional<std::string_view> base_branch) {
  if (!base_branch) return {};
  std::string_view trimmed = core::trim(*base_branch);
  if (trimmed.empty() || is_safe_user_ref(trimmed)) return {};
  return unexpected(GitError("invalid base_branch: " + core::rust_debug_string(trimmed)));
}

bool local_branch_exists(const fs::path& dir, std::string_view name) {
  if (!is_safe_user_ref(name)) return false;
  auto status = git_command()
                    .current_dir(dir)
                    .args({"show-ref", "--verify", "--quiet", fmt::format("refs/heads/{}", name)})
                    .status_quiet();
  return status && status->success();
}

std::optional<DefaultBranch> resolve_default_branch(std::optional<std::string_view> remote_head_branch,
                                                    const std::function<bool(std::string_view)>& exists) {
  std::optional<DefaultBranch> candidate;
  if (remote_head_branch && exists(*remote_head_branch)) {
    candidate = DefaultBranch{std::string(*remote_head_branch), DefaultBranch::Source::RemoteHead};
  } else if (exists("main")) {
    candidate = DefaultBranch{"main", DefaultBranch::Source::Main};
  } else if (exists("master")) {
    candidate = DefaultBranch{"master", DefaultBranch::Source::Master};
  }
  if (candidate && !is_safe_user_ref(candidate->name)) return std::nullopt;
  return candidate;
}

std::optional<std::string> origin_head_branch(const fs::path& dir) {
  auto output = git_command()
                    .current_dir(dir)
                    .args({"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"})
                    .output();
  if (!output || !output->success()) return std::nullopt;
  std::string text(core::trim(output->stdout_text()));
  constexpr std::string_view kPrefix = "origin/";
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size()) return std::nullopt;
  return text.substr(kPrefix.size());
}

bool is_merged_into_default(const fs::path& dir, std::string_view branch) {
  if (!is_safe_user_ref(branch)) return false;
  auto remote_head = origin_head_branch(dir);
  auto default_branch = resolve_default_branch(
      remote_head, [&](std::string_view name) { return local_branch_exists(dir, name); });
  if (!default_branch || default_branch->name == branch) return false;
  auto status = git_command()
                    .current_dir(dir)
                    .args({"merge-base", "--is-ancestor", fmt::format("refs/heads/{}", branch),
                           fmt::format("refs/heads/{}", default_branch->name)})
                    .status_quiet();
  return status && status->success();
}

bool path_is_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    // A trailing separator shows as an empty last element; it adds nothing.
    if (b->empty() && std::next(b) == base.end()) break;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

Result<fs::path, GitError> resolve_path_in_workdir(const fs::path& workdir, std::string_view path) {
  if (path.empty()) return unexpected(GitError("file path is empty"));
  fs::path candidate = path.starts_with('/') ? fs::path(path) : workdir / path;
  std::error_code error;
  fs::path base = fs::canonical(workdir, error);
  if (error) return unexpected(GitError("working directory not accessible"));

  // The components of the candidate, without the empty element a trailing
  // separator leaves and without "." (neither names anything).
  std::vector<fs::path> parts;
  for (const fs::path& part : candidate) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  std::vector<fs::path> missing;  // innermost first
  fs::path resolved;
  for (;;) {
    fs::path current;
    for (const fs::path& part : parts) current /= part;
    resolved = fs::canonical(current, error);
    if (!error) break;
    if (parts.empty()) return unexpected(GitError("path not accessible"));
    const fs::path& last = parts.back();
    if (last == ".." || last == "/" || last.has_root_path() || parts.size() == 1) {
      return unexpected(GitError("path not accessible"));
    }
    missing.push_back(last);
    parts.pop_back();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  if (!path_is_within(resolved, base)) return unexpected(GitError("path outside working directory"));
  return resolved;
}

}  // namespace tavrin::engine::git

#include "engine/git/error_class.hpp"

#include <algorithm>
#include <array>

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(text, n); });
}

// git's "Unable to create '<path>.lock': File exists." on one line.
bool is_lock_contention_line(std::string_view line) {
  constexpr std::string_view kPrefix = "unable to create '";
  auto start = line.find(kPrefix);
  if (start == std::string_view::npos) return false;
  std::string_view rest = line.substr(start + kPrefix.size());
  auto quote = rest.find("':");
  if (quote == std::string_view::npos) return false;
  std::string_view path = rest.substr(0, quote);
  std::string_view after = core::trim_start(rest.substr(quote + 2));
  return path.size() >= 5 && path.ends_with(".lock") && after.starts_with("file exists");
}

bool has_lock_contention(std::string_view lower) {
  std::size_t begin = 0;
  while (begin <= lower.size()) {
    auto end = lower.find('\n', begin);
    std::string_view line = lower.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (is_lock_contention_line(line)) return true;
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return false;
}

// The table rules after lock contention, first match wins.
std::string_view classify_code(std::string_view op, std::string_view lower) {
  using namespace std::string_view_literals;
  if (contains(lower, "no tracking information")) return "no_upstream";
  if (contains(lower, "no upstream") || contains(lower, "there is no tracking information")) {
    return "no_upstream";
  }
  if (op == "git_push" &&
      contains_any(lower, std::array{"non-fast-forward"sv, "fetch first"sv, "[rejected]"sv})) {
    return "non_fast_forward";
  }
  if (contains(lower, "local changes") &&
      (contains(lower, "would be overwritten") || contains(lower, "uncommitted"))) {
    return "dirty_tree";
  }
  if (contains(lower, "not fully merged")) return "unmerged_branch";
  if (contains_any(lower, std::array{"unknown revision"sv, "bad revision"sv, "ambiguous argument"sv})) {
    return "unknown_revision";
  }
  const bool exists = contains(lower, "already exists");
  if (exists && op == "git_tag_create") return "tag_exists";
  if (exists && op == "git_branch_create") return "branch_exists";
  if (exists && contains(lower, "branch named") && op == "git_worktree_add_from_pr") return "branch_exists";
  if ((op == "git_pr_fetch_head" || op == "git_worktree_add_from_pr") &&
      (contains(lower, "couldn't find remote ref") || contains(lower, "could not find remote ref"))) {
    return "pr_head_missing";
  }
  if (contains(lower, "cannot lock ref") || contains(lower, "ref lock")) return "lock_conflict";
  if (contains(lower, "merge conflict")) return "conflicts";
  if (contains(lower, "conflict") && (op == "git_pull" || op == "git_cherry_pick" || op == "git_revert")) {
    return "conflicts";
  }
  if (contains_any(lower, std::array{"not a valid ref"sv, "invalid ref"sv, "invalid refspec"sv})) {
    return "invalid_ref";
  }
  if (contains_any(lower, std::array{"could not resolve host"sv, "could not resolve proxy"sv,
                                     "network is unreachable"sv, "network error"sv, "network is down"sv})) {
    return "network";
  }
  if (contains_any(lower,
                   std::array{"host is down"sv, "failed to connect to"sv, "could not connect to server"sv,
                              "couldn't connect to server"sv, "connection reset"sv, "connection was reset"sv,
                              "connection refused"sv})) {
    return "network";
  }
  if (contains(lower, "timed out")) return "network";
  if (op == "project_clone" && contains(lower, "repository not found")) return "remote_not_found";
  if (contains_any(lower, std::array{"permission denied"sv, "authentication failed"sv,
                                     "invalid username or password"sv, "unable to get password"sv,
                                     "unable to get username"sv, "terminal prompts disabled"sv,
                                     "could not read username"sv, "could not read password"sv})) {
    return "auth_failed";
  }
  return "git_error";
}

// The code alone; lock contention comes first, as in `classify_git_error`.
std::string_view code_of(std::string_view request_subtype, std::string_view lower) {
  return has_lock_contention(lower) ? "lock_conflict" : classify_code(request_subtype, lower);
}

}  // namespace

GitErrorClass classify_git_error(std::string_view request_subtype, std::string_view text) {
  std::string lower = core::ascii_lower(text);
  if (has_lock_contention(lower)) {
    log::warn(kLogTarget, "Git lock contention request_subtype={} error={}", request_subtype, text);
    std::string_view next = request_subtype == "git_pull" ? "try Sync again" : "try again";
    return GitErrorClass{"lock_conflict",
                         "Git is busy in this worktree. Wait for the other operation to finish, then " +
                             std::string(next) + "."};
  }
  return GitErrorClass{classify_code(request_subtype, lower), std::string(text)};
}

bool is_auth_failure(std::string_view request_subtype, std::string_view text) {
  std::string lower = core::ascii_lower(text);
  if (code_of(request_subtype, lower) != "auth_failed") return false;
  if (contains(lower, "permission denied (")) {
    // SSH lists the methods it tried in parentheses; the system's own text
    // for a file error reads "(os error 13)".
    if (!contains(lower, "permission denied (os error")) return true;
  } else if (!contains(lower, "permission denied")) {
    return true;
  }
  constexpr std::string_view kPhrase = "permission denied";
  std::string rest;
  std::size_t begin = 0;
  for (auto at = lower.find(kPhrase); at != std::string::npos; at = lower.find(kPhrase, begin)) {
    rest.append(lower, begin, at - begin);
    begin = at + kPhrase.size();
  }
  rest.append(lower, begin);
  return code_of(request_subtype, rest) == "auth_failed";
}

std::optional<PullFailureKind> classify_pull_failure(std::string_view text) {
  if (is_auth_failure("git_pull", text)) return PullFailureKind::Auth;
  if (classify_git_error("git_pull", text).code == "network") return PullFailureKind::Network;
  return std::nullopt;
}

std::string_view GitError::code() const {
  return code_of("", core::ascii_lower(message));
}

}  // namespace tavrin::engine::git

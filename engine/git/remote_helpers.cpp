#include "engine/git/remote_helpers.hpp"

#include <set>

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

Result<std::optional<std::string>, GitError> resolve_commit_id(const fs::path& dir, std::string_view rev) {
  auto output = git_command()
                    .current_dir(dir)
                    .args({"rev-parse", "--verify", fmt::format("{}^{{commit}}", rev)})
                    .output();
  if (!output)
    return unexpected(GitError(fmt::format("git rev-parse failed for {}: {}", rev, output.error().message)));
  if (!output->success()) return std::optional<std::string>();
  std::string id(core::trim(output->stdout_text()));
  if (id.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

Result<void, GitError> append_fetch_arguments(GitCommand& command, const fs::path& dir,
                                              std::optional<std::string_view> remote, bool prune, bool all) {
  // Checked before anything is appended, so a refused call leaves no half-built command.
  std::optional<std::string> checked;
  if (!all && remote) {
    std::string_view name = core::trim(*remote);
    if (!is_safe_user_ref(name))
      return unexpected(GitError("invalid remote: " + core::rust_debug_string(*remote)));
    TAVRIN_TRY(ensure_remote_exists(dir, name));
    checked = std::string(name);
  }
  command.arg("fetch");
  if (prune) command.arg("--prune");
  if (all) {
    command.arg("--all");
  } else if (checked) {
    command.arg(*checked);
  }
  return {};
}

Result<void, GitError> ensure_remote_exists(const fs::path& dir, std::string_view name) {
  auto output = git_command().current_dir(dir).arg("remote").output();
  if (!output) return unexpected(GitError("git remote failed: " + output.error().message));
  if (!output->success()) {
    return unexpected(GitError("git remote failed: " + std::string(core::trim(output->stderr_text()))));
  }
  for (const std::string& line : trimmed_lines(output->stdout_text())) {
    if (line == name) return {};
  }
  return unexpected(GitError("unknown remote: " + core::rust_debug_string(name)));
}

std::optional<Refspec> parse_refspec(std::string_view line) {
  std::string_view text = core::trim(line);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with('^')) return Refspec{std::string(text.substr(1)), std::nullopt, true};
  auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    if (text.empty()) return std::nullopt;
    return Refspec{std::string(text), std::nullopt, false};
  }
  std::string_view src = text.substr(0, colon);
  std::string_view dst = text.substr(colon + 1);
  if (src.empty() || dst.empty()) return std::nullopt;
  return Refspec{std::string(src), std::string(dst), false};
}

std::optional<std::string> match_refspec_pattern(std::string_view pattern, std::string_view name) {
  auto star = pattern.find('*');
  if (star == std::string_view::npos) {
    return pattern == name ? std::optional<std::string>("") : std::nullopt;
  }
  std::string_view prefix = pattern.substr(0, star);
  std::string_view suffix = pattern.substr(star + 1);
  if (suffix.find('*') != std::string_view::npos) return std::nullopt;
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  return std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::optional<std::string> map_refspec_side(std::string_view from, std::string_view to,
                                            std::string_view name) {
  bool from_star = from.find('*') != std::string_view::npos;
  bool to_star = to.find('*') != std::string_view::npos;
  if (from_star != to_star) return std::nullopt;
  auto middle = match_refspec_pattern(from, name);
  if (!middle) return std::nullopt;
  if (!to_star) return std::string(to);
  std::string mapped(to);
  mapped.replace(mapped.find('*'), 1, *middle);
  return mapped;
}

std::optional<std::string> remote_branch_for_tracking_ref(const std::vector<std::string>& refspec_lines,
                                                          std::string_view tracking_ref) {
  std::vector<Refspec> refspecs;
  for (const std::string& line : refspec_lines) {
    if (auto refspec = parse_refspec(line)) refspecs.push_back(std::move(*refspec));
  }
  std::set<std::string> candidates;
  for (const Refspec& r : refspecs) {
    if (r.negative || !r.dst) continue;
    if (auto mapped = map_refspec_side(*r.dst, r.src, tracking_ref)) candidates.insert(std::move(*mapped));
  }
  if (candidates.size() != 1) return std::nullopt;
  const std::string& candidate = *candidates.begin();

  bool excluded = false;
  for (const Refspec& r : refspecs) {
    if (r.negative && match_refspec_pattern(r.src, candidate)) excluded = true;
  }
  // The mapping must also hold forwards: the first refspec that takes the
  // candidate must bring it to exactly this tracking ref.
  for (const Refspec& r : refspecs) {
    if (r.negative || !r.dst) continue;
    if (auto forward = map_refspec_side(r.src, *r.dst, candidate)) {
      if (*forward == tracking_ref && !excluded) return candidate;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<void, GitError> check_lease_destination_is_branch(std::string_view branch,
                                                         std::string_view destination) {
  constexpr std::string_view kHeads = "refs/heads/";
  if (destination.size() > kHeads.size() && destination.starts_with(kHeads) &&
      is_safe_user_ref(destination)) {
    return {};
  }
  return unexpected(GitError(fmt::format(
      "Cannot force-push with a lease: the push destination {} of {} is not a branch, so it has no upstream "
      "branch to lease",
      core::rust_debug_string(destination), branch)));
}

GitError lease_remote_not_configured_error(std::string_view remote, std::string_view branch,
                                           const GitError&) {
  return GitError(fmt::format(
      "Cannot force-push with a lease: the push remote {} of {} is not a configured remote, so it has no "
      "upstream branch to lease",
      core::rust_debug_string(remote), branch));
}

}  // namespace tavrin::engine::git

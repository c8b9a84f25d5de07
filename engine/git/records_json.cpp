// JSON forms of the git layer's records, kept in one translation unit so the
// JSON library is compiled once for all of them. Keys come in declared order.

#include <nlohmann/json.hpp>

#include "engine/git/branch_inventory.hpp"
#include "engine/git/commit_log.hpp"
#include "engine/git/diff.hpp"
#include "engine/git/directory_listing.hpp"
#include "engine/git/hub_records.hpp"
#include "engine/git/network.hpp"
#include "engine/git/staging.hpp"
#include "engine/git/status.hpp"
#include "engine/git/timed_run.hpp"

namespace tavrin::engine::git {

namespace {

template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const GitFileStatus& file) {
  json = nlohmann::ordered_json::object();
  json["path"] = file.path;
  json["status"] = file.status;
  json["staged"] = file.staged;
  json["unstaged"] = file.unstaged;
  json["additions"] = optional_value(file.additions);
  json["deletions"] = optional_value(file.deletions);
  if (file.conflict_kind) json["conflict_kind"] = *file.conflict_kind;
  if (file.old_path) json["old_path"] = *file.old_path;
}

void to_json(nlohmann::ordered_json& json, const GitStatus& status) {
  json = nlohmann::ordered_json::object();
  json["branch"] = optional_value(status.branch);
  json["upstream"] = optional_value(status.upstream);
  json["head_sha"] = optional_value(status.head_sha);
  json["upstream_sha"] = optional_value(status.upstream_sha);
  json["ahead"] = status.ahead;
  json["behind"] = status.behind;
  json["files"] = status.files;
  json["staged_count"] = status.staged_count;
  json["modified_count"] = status.modified_count;
  json["untracked_count"] = status.untracked_count;
  json["conflict_count"] = status.conflict_count;
  json["state"] = optional_value(status.state);
  json["is_repo"] = status.is_repo;
}

void to_json(nlohmann::ordered_json& json, const CommitResult& result) {
  json = nlohmann::ordered_json::object();
  json["hash"] = result.hash;
  json["message"] = result.message;
  json["files_count"] = result.files_count;
}

void to_json(nlohmann::ordered_json& json, const BackgroundFetchOutcome& outcome) {
  json = nlohmann::ordered_json::object();
  json["fetched"] = outcome.fetched;
  if (outcome.skipped) json["skipped"] = fetch_skip_reason_text(*outcome.skipped);
  if (outcome.retry_after_ms) json["retry_after_ms"] = *outcome.retry_after_ms;
}

void to_json(nlohmann::ordered_json& json, const LocalBranchInfo& branch) {
  json = nlohmann::ordered_json::object();
  json["name"] = branch.name;
  json["head"] = branch.head;
  json["committer_unix"] = branch.committer_unix;
  json["upstream"] = optional_value(branch.upstream);
  json["worktree_path"] = optional_value(branch.worktree_path);
  json["is_current"] = branch.is_current;
  json["is_default"] = branch.is_default;
  json["merged_into_default"] = branch.merged_into_default;
  json["ahead_of_default"] = optional_value(branch.ahead_of_default);
  json["ahead_truncated"] = branch.ahead_truncated;
  json["ahead_of_upstream"] = optional_value(branch.ahead_of_upstream);
}

void to_json(nlohmann::ordered_json& json, const RemoteBranchInfo& branch) {
  json = nlohmann::ordered_json::object();
  json["remote"] = branch.remote;
  json["name"] = branch.name;
  json["ref"] = branch.ref;
  json["head"] = branch.head;
  json["committer_unix"] = branch.committer_unix;
}

void to_json(nlohmann::ordered_json& json, const BranchInventory& inventory) {
  json = nlohmann::ordered_json::object();
  json["working_dir"] = inventory.working_dir;
  json["current_branch"] = optional_value(inventory.current_branch);
  json["default_branch"] = optional_value(inventory.default_branch);
  json["default_source"] = default_branch_source_text(inventory.default_source);
  json["remotes_configured"] = inventory.remotes_configured;
  json["locals"] = inventory.locals;
  json["remotes"] = inventory.remotes;
}

void to_json(nlohmann::ordered_json& json, const DiffLine& line) {
  json = nlohmann::ordered_json::object();
  json["line_type"] = line.line_type;
  json["content"] = line.content;
  json["old_line"] = optional_value(line.old_line);
  json["new_line"] = optional_value(line.new_line);
}

void to_json(nlohmann::ordered_json& json, const DiffHunk& hunk) {
  json = nlohmann::ordered_json::object();
  json["header"] = hunk.header;
  json["lines"] = hunk.lines;
  if (hunk.raw) json["raw"] = *hunk.raw;
}

void to_json(nlohmann::ordered_json& json, const GitFileDiff& diff) {
  json = nlohmann::ordered_json::object();
  json["path"] = diff.path;
  json["status"] = diff_file_status_text(diff.status);
  json["hunks"] = diff.hunks;
  json["language"] = diff.language;
}

void to_json(nlohmann::ordered_json& json, const GitCommit& commit) {
  json = nlohmann::ordered_json::object();
  json["hash"] = commit.hash;
  json["short_hash"] = commit.short_hash;
  json["author_name"] = commit.author_name;
  json["author_email"] = commit.author_email;
  json["timestamp"] = commit.timestamp;
  json["subject"] = commit.subject;
  json["body"] = commit.body;
  json["parents"] = commit.parents;
  json["refs"] = commit.refs;
}

void to_json(nlohmann::ordered_json& json, const GitCliStatus& status) {
  json = nlohmann::ordered_json::object();
  json["installed"] = status.installed;
  json["version"] = optional_value(status.version);
  json["path"] = optional_value(status.path);
}

void to_json(nlohmann::ordered_json& json, const DirectoryEntry& entry) {
  json = nlohmann::ordered_json::object();
  json["name"] = entry.name;
  json["path"] = entry.path;
  json["is_dir"] = entry.is_dir;
  json["is_symlink"] = entry.is_symlink;
  json["size"] = entry.size;
  json["modified"] = optional_value(entry.modified);
  json["extension"] = entry.extension;
  json["is_hidden"] = entry.is_hidden;
  if (entry.is_git_ignored) json["is_git_ignored"] = *entry.is_git_ignored;
}

void to_json(nlohmann::ordered_json& json, const HubUser& user) {
  json = nlohmann::ordered_json::object();
  json["login"] = user.login;
  json["avatar_url"] = optional_value(user.avatar_url);
}

void to_json(nlohmann::ordered_json& json, const HubLabel& label) {
  json = nlohmann::ordered_json::object();
  json["name"] = label.name;
  json["color"] = optional_value(label.color);
}

void to_json(nlohmann::ordered_json& json, const HubRepoRef& repo) {
  json = nlohmann::ordered_json::object();
  json["instance_id"] = repo.instance_id;
  json["slug"] = repo.slug;
}

void to_json(nlohmann::ordered_json& json, const HubLocalProject& project) {
  json = nlohmann::ordered_json::object();
  json["project_id"] = project.project_id;
  json["root_dir"] = project.root_dir;
}

}  // namespace tavrin::engine::git

#include "engine/git/remotes.hpp"

#include <map>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

Result<std::string, GitError> checked_name(std::string_view name) {
  std::string_view trimmed = core::trim(name);
  if (!is_safe_user_ref(trimmed)) return unexpected(GitError("invalid remote name: " + std::string(name)));
  return std::string(trimmed);
}

Result<std::string, GitError> checked_url(std::string_view url) {
  std::string_view trimmed = core::trim(url);
  if (!is_safe_remote_url(trimmed)) return unexpected(GitError("invalid remote URL: " + std::string(url)));
  return std::string(trimmed);
}

Result<CommandOutput, GitError> run_remote(const fs::path& dir, const std::vector<std::string>& args,
                                           std::string_view label) {
  auto output = git_command().current_dir(dir).arg("remote").args(args).output();
  if (!output) return unexpected(GitError::failed(label, output.error().message));
  if (!output->success()) return unexpected(GitError::failed(label, core::trim(output->stderr_text())));
  return output;
}

}  // namespace

std::vector<GitRemote> parse_remote_list(std::string_view text) {
  std::vector<GitRemote> remotes;
  std::map<std::string, std::size_t, std::less<>> positions;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view name = line.substr(0, tab);
    std::string_view rest = line.substr(tab + 1);
    std::string_view url = rest;
    std::string_view marker;
    if (auto space = rest.rfind(' '); space != std::string_view::npos) {
      url = rest.substr(0, space);
      marker = core::trim(rest.substr(space + 1));
    }
    url = core::trim(url);

    auto [at, inserted] = positions.try_emplace(std::string(name), remotes.size());
    if (inserted) remotes.push_back(GitRemote{std::string(name), "", ""});
    GitRemote& remote = remotes[at->second];
    (marker == "(push)" ? remote.push_url : remote.fetch_url) = std::string(url);
  }
  return remotes;
}

Result<std::vector<GitRemote>, GitError> remote_list(const fs::path& dir) {
  auto output = TAVRIN_TRY_VALUE(run_remote(dir, {"-v"}, "remote"));
  return parse_remote_list(output.stdout_text());
}

Result<void, GitError> remote_add(const fs::path& dir, std::string_view name, std::string_view url) {
  std::string checked = TAVRIN_TRY_VALUE(checked_name(name));
  std::string address = TAVRIN_TRY_VALUE(checked_url(url));
  TAVRIN_TRY(run_remote(dir, {"add", checked, address}, "remote add"));
  return {};
}

Result<void, GitError> remote_remove(const fs::path& dir, std::string_view name) {
  std::string checked = TAVRIN_TRY_VALUE(checked_name(name));
  TAVRIN_TRY(run_remote(dir, {"remove", checked}, "remote remove"));
  return {};
}

Result<void, GitError> remote_rename(const fs::path& dir, std::string_view current,
                                     std::string_view new_name) {
  std::string from = TAVRIN_TRY_VALUE(checked_name(current));
  std::string to = TAVRIN_TRY_VALUE(checked_name(new_name));
  TAVRIN_TRY(run_remote(dir, {"rename", from, to}, "remote rename"));
  return {};
}

Result<void, GitError> remote_set_url(const fs::path& dir, std::string_view name, std::string_view url) {
  std::string checked = TAVRIN_TRY_VALUE(checked_name(name));
  std::string address = TAVRIN_TRY_VALUE(checked_url(url));
  TAVRIN_TRY(run_remote(dir, {"set-url", checked, address}, "remote set-url"));
  return {};
}

}  // namespace tavrin::engine::git

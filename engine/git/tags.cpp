#include "engine/git/tags.hpp"

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/remote_helpers.hpp"
#include "engine/git/repository.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

Result<void, GitError> check_tag_name(std::string_view name) {
  if (!is_valid_tag_name(name)) return unexpected(GitError("invalid tag name: " + std::string(name)));
  return {};
}

}  // namespace

Result<void, GitError> tag_create(const fs::path& dir, std::string_view name, std::string_view commit,
                                  std::optional<std::string_view> message, bool annotated) {
  TAVRIN_TRY(check_tag_name(name));
  if (!is_commit_id_argument(commit))
    return unexpected(GitError("invalid commit hash: " + std::string(commit)));
  if (annotated && (!message || core::trim(*message).empty())) {
    return unexpected(GitError("annotated tags require a message"));
  }
  Args args{"tag"};
  if (annotated) args.insert(args.end(), {"-a", "-m", std::string(*message)});
  args.emplace_back(name);
  args.emplace_back(commit);
  return run_git_checked(dir, args, "tag create");
}

Result<void, GitError> tag_delete(const fs::path& dir, std::string_view name) {
  TAVRIN_TRY(check_tag_name(name));
  return run_git_checked(dir, {"tag", "-d", std::string(name)}, "tag delete");
}

Result<void, GitError> push_tag(const fs::path& dir, std::string_view remote, std::string_view name,
                                const std::shared_ptr<FetchGate>& gate) {
  std::string_view remote_name = core::trim(remote);
  if (!is_safe_user_ref(remote_name)) return unexpected(GitError("invalid remote: " + std::string(remote)));
  TAVRIN_TRY(check_tag_name(name));
  TAVRIN_TRY(ensure_remote_exists(dir, remote_name));

  // Released without an outcome: a tag push neither counts as a fetch nor backs one off.
  FetchGateGuard guard = gate->acquire(repository_identity_path(dir));
  GitCommand push = git_command();
  if (auto ssh = batch_ssh_command(dir)) push.env("GIT_SSH_COMMAND", *ssh);
  push.current_dir(dir).args({"push", remote_name, "tag", name});
  auto output = push.output();
  if (!output) return unexpected(GitError::failed("push tag", output.error().message));
  if (!output->success()) return unexpected(GitError::failed("push tag", core::trim(output->stderr_text())));
  return {};
}

}  // namespace tavrin::engine::git

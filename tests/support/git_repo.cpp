#include "tests/support/git_repo.hpp"

#include <stdlib.h>

#include <mutex>

#include <gtest/gtest.h>

#include "core/process_run.hpp"
#include "core/text.hpp"

namespace tavrin::testing {

namespace fs = std::filesystem;

void isolate_git_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lives for the whole test process and is never dropped, so that no exit
    // (a forked child's included) removes it under the others; a private home
    // is cheap to leave in /tmp.
    const fs::path home = (new TempDir("tavrin-test-home"))->path();
    write_file(home / ".gitconfig",
               "[init]\n\tdefaultBranch = main\n"
               "[user]\n\tname = Test User\n\temail = test@example.com\n"
               "[advice]\n\tdetachedHead = false\n"
               "[gc]\n\tauto = 0\n"
               "[maintenance]\n\tauto = false\n");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LANGUAGE", "C", 1);
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_SSH_COMMAND", "GIT_SSH",
                             "GIT_CONFIG_GLOBAL", "GIT_OBJECT_DIRECTORY", "GIT_COMMON_DIR"}) {
      ::unsetenv(name);
    }
  });
}

GitRun run_git(const fs::path& dir, const std::vector<std::string>& args) {
  isolate_git_environment();
  core::SpawnOptions options("git", args);
  options.working_directory = dir.string();
  auto run =
      core::run_with_limit(options, core::RunLimits{std::chrono::seconds(60), std::chrono::seconds(5)});
  if (!run) return GitRun{-1, "", run.error().message};
  return GitRun{run->status.code.value_or(-1), std::move(run->out), std::move(run->err)};
}

std::string git(const fs::path& dir, const std::vector<std::string>& args) {
  GitRun run = run_git(dir, args);
  if (run.code != 0) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    ADD_FAILURE() << "git" << joined << " in " << dir << " failed (" << run.code << "): " << run.err;
  }
  return run.out;
}

std::string trimmed(std::string_view text) {
  return std::string(core::trim(text));
}

TestRepo::TestRepo() : root_("tavrin-repo"), work_(root_.path() / "work") {
  isolate_git_environment();
  fs::create_directories(work_);
}

TestRepo TestRepo::empty() {
  TestRepo repo;
  repo.git({"init", "-q", "-b", "main"});
  return repo;
}

TestRepo TestRepo::with_commit() {
  TestRepo repo = empty();
  repo.commit_file("README.md", "hello\n", "initial");
  return repo;
}

TestRepo TestRepo::with_origin() {
  TestRepo repo = with_commit();
  testing::git(repo.root(), {"init", "-q", "--bare", "-b", "main", "origin.git"});
  repo.git({"remote", "add", "origin", repo.origin().string()});
  repo.git({"push", "-q", "-u", "origin", "main"});
  return repo;
}

void TestRepo::write(const fs::path& relative, std::string_view content) const {
  write_file(work_ / relative, content);
}

std::string TestRepo::commit_all(std::string_view message) const {
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", std::string(message)});
  return head();
}

std::string TestRepo::commit_file(const fs::path& relative, std::string_view content,
                                  std::string_view message) const {
  write(relative, content);
  git({"add", "--", relative.string()});
  git({"commit", "-q", "-m", std::string(message)});
  return head();
}

std::string TestRepo::git(const std::vector<std::string>& args) const {
  return testing::git(work_, args);
}

std::string TestRepo::head() const {
  return trimmed(git({"rev-parse", "HEAD"}));
}

fs::path TestRepo::clone_origin(std::string_view name) const {
  fs::path target = root() / name;
  testing::git(root(), {"clone", "-q", origin().string(), target.string()});
  return target;
}

}  // namespace tavrin::testing

#pragma once

// A real git repository in a temporary folder, with a private home and git
// identity for the test, for the host operation tests. Header-only.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process_run.hpp"
#include "core/text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::testing {

class GitSandbox {
 public:
  GitSandbox() {
    dir_.write("home/.gitconfig",
               "[init]\n\tdefaultBranch = main\n[user]\n\tname = Test User\n\temail = test@example.com\n"
               "[advice]\n\tdetachedHead = false\n[gc]\n\tauto = 0\n");
    std::filesystem::create_directories(repo());
    git({"init", "-q"});
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path repo() const { return dir_.path() / "repo"; }
  std::string repo_text() const { return repo().string(); }

  /// Runs git in the repository; its trimmed standard output.
  std::string git(std::vector<std::string> args) const {
    core::SpawnOptions options("git", std::move(args));
    options.working_directory = repo().string();
    options.env_set("HOME", (dir_.path() / "home").string());
    options.env_set("GIT_CONFIG_NOSYSTEM", "1");
    options.env_set("LC_ALL", "C");
    auto ran = core::run_with_limit(options, {std::chrono::seconds(20), std::chrono::seconds(2)});
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().message);
    return ran ? std::string(core::trim(ran->out)) : std::string();
  }

  /// Writes `name` in the repository and commits it; the new commit's hash.
  std::string commit(const std::string& name, const std::string& text, const std::string& message) const {
    dir_.write("repo/" + name, text);
    git({"add", name});
    git({"commit", "-q", "-m", message});
    return git({"rev-parse", "HEAD"});
  }

  void write(const std::string& name, const std::string& text) const { dir_.write("repo/" + name, text); }

 private:
  tavrin::testing::TempDir dir_;
  tavrin::testing::ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  tavrin::testing::ScopedEnv nosystem_{"GIT_CONFIG_NOSYSTEM", "1"};
  tavrin::testing::ScopedEnv locale_{"LC_ALL", "C"};
};

}  // namespace tavrin::engine::testing

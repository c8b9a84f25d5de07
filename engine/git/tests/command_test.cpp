#include "engine/git/command.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "engine/git/runners.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

std::vector<std::string> lines_of(const std::string& text) {
  auto lines = core::split_lines(text, core::CarriageReturns::Keep);
  return {lines.begin(), lines.end()};
}

// A stand-in `git` first on the search path records what it was started with.
TEST(GitCommandTest, EveryChildIsNonInteractive) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  tavrin::testing::write_script(dir / "bin/git",
                                "printf '%s\\n' \"$@\" > \"$OUT/args\"\n"
                                "env > \"$OUT/env\"\n"
                                "cat > \"$OUT/stdin\"\n");
  ScopedEnv path("PATH", (dir / "bin").string() + ":" + ::getenv("PATH"));

  auto output = git_command().current_dir(dir.path()).env("OUT", dir.path().string()).arg("status").output();
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_TRUE(output->success());

  EXPECT_EQ(lines_of(tavrin::testing::read_file(dir / "args")),
            (std::vector<std::string>{"-c", "credential.interactive=false", "status"}));
  auto env = lines_of(tavrin::testing::read_file(dir / "env"));
  for (const char* expected : {"GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=", "GCM_INTERACTIVE=never",
                               "GIT_EDITOR=true", "GIT_SEQUENCE_EDITOR=true"}) {
    EXPECT_NE(std::find(env.begin(), env.end(), expected), env.end()) << expected;
  }
  // The null device: reading standard input ends at once.
  EXPECT_EQ(tavrin::testing::read_file(dir / "stdin"), "");
}

TEST(GitCommandTest, ReadOnlyFormAddsItsArgumentsAndLockVariable) {
  GitCommand command = read_only_git_command("/tmp");
  command.arg("status");
  EXPECT_EQ(command.arguments(), (std::vector<std::string>{"-c", "credential.interactive=false", "-c",
                                                           "diff.autoRefreshIndex=false", "status"}));
  auto env = command.spawn_options().environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "GIT_OPTIONAL_LOCKS=0"), env.end());
  EXPECT_EQ(command.spawn_options().working_directory, "/tmp");
}

// A merge that wants a commit message and an interactive rebase both go ahead
// as if the editor had been closed without changes.
TEST(GitCommandTest, EditorsNeverWait) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit_file("side.txt", "side\n", "side work");
  repo.git({"checkout", "-q", "main"});
  repo.commit_file("main.txt", "main\n", "main work");

  auto merge = git_command().current_dir(repo.work()).args({"merge", "--no-ff", "side"}).output();
  ASSERT_TRUE(merge.has_value());
  EXPECT_TRUE(merge->success()) << merge->stderr_text();
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"log", "-1", "--format=%s"})), "Merge branch 'side'");

  auto rebase = git_command().current_dir(repo.work()).args({"rebase", "-i", "HEAD~1"}).output();
  ASSERT_TRUE(rebase.has_value());
  EXPECT_TRUE(rebase->success()) << rebase->stderr_text();
}

// Answers every request with 401, as a server wanting credentials does.
class UnauthorizedServer {
 public:
  UnauthorizedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~UnauthorizedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string_view reply =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(GitCommandTest, RemoteAskingForCredentialsFailsAtOnce) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  UnauthorizedServer server;
  auto start = std::chrono::steady_clock::now();
  auto output = git_command()
                    .current_dir(dir.path())
                    .args({"ls-remote", "http://127.0.0.1:" + std::to_string(server.port()) + "/repo.git"})
                    .output();
  ASSERT_TRUE(output.has_value());
  EXPECT_FALSE(output->success());
  EXPECT_NE(output->stderr_text().find("terminal prompts disabled"), std::string::npos)
      << output->stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(GitCommandTest, MissingGitIsAStartError) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  auto output = git_command().arg("--version").output();
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message, "No such file or directory (os error 2)");
  auto status = git_command().arg("--version").status_quiet();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "No such file or directory (os error 2)");
}

TEST(GitCommandTest, DebugArgumentList) {
  EXPECT_EQ(debug_argument_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug_argument_list(std::vector<std::string>{"log", "a b", "q\"t"}),
            "[\"log\", \"a b\", \"q\\\"t\"]");
}

}  // namespace
}  // namespace tavrin::engine::git

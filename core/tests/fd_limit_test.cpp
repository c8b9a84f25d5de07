#include "core/fd_limit.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

// Runs `body` in a forked child (so the test process keeps its own limits)
// and returns the child's exit code.
template <class Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
  const int code = in_child([] {
    rlimit low{64, 256};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
    auto raised = raise_open_file_limit();
    if (!raised || *raised != 256) return 2;
    const auto now = open_file_limit();
    if (now.soft != 256 || now.hard != 256) return 3;
    // Already at the hard limit: nothing changes, nothing fails.
    raised = raise_open_file_limit();
    return raised && *raised == 256 ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
}

TEST(OpenFileLimit, ReadsTheCurrentLimits) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const auto read = open_file_limit();
  EXPECT_EQ(read.soft, limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur);
  EXPECT_EQ(read.hard, limit.rlim_max == RLIM_INFINITY ? UINT64_MAX : limit.rlim_max);
}

}  // namespace
}  // namespace tavrin::core

#include "engine/git/operation_frame.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tavrin::engine::git {
namespace {

TEST(GitOperationFrameTest, BodyResultPassesThrough) {
  core::Runtime runtime(core::Runtime::Options{1, 2, {}});
  auto value = run_git_operation(runtime, [] { return Result<int, GitError>(7); });
  EXPECT_EQ(value, 7);
  auto error = run_git_operation(runtime, [] { return Result<int, GitError>(unexpected(GitError("no"))); });
  EXPECT_EQ(error.error().message, "no");
}

TEST(GitOperationFrameTest, FailedBodyIsAJoinErrorNamingTheTaskAndMessage) {
  core::Runtime runtime(core::Runtime::Options{1, 2, {}});
  auto result =
      run_git_operation(runtime, []() -> Result<void, GitError> { throw std::runtime_error("boom"); });
  const std::string& text = result.error().message;
  EXPECT_TRUE(text.starts_with("Task join error: task ")) << text;
  EXPECT_TRUE(text.ends_with(" panicked with message \"boom\"")) << text;
}

TEST(GitOperationFrameTest, BodyDroppedByShutdownIsCancelled) {
  core::Runtime runtime(core::Runtime::Options{1, 2, {}});
  runtime.shutdown();
  bool ran = false;
  auto result = run_git_operation(runtime, [&ran]() -> Result<void, GitError> {
    ran = true;
    return {};
  });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(result.error().message.starts_with("Task join error: task ")) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(" was cancelled")) << result.error().message;
}

}  // namespace
}  // namespace tavrin::engine::git

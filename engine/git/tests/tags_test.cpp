#include "engine/git/tags.hpp"

#include <gtest/gtest.h>

#include "engine/git/repository.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::TestRepo;

TEST(GitTagsTest, NamesAreRefusedByAllThree) {
  TestRepo repo = TestRepo::with_origin();
  auto gate = FetchGate::create();
  for (std::string_view name : {"-t",   ".t",  "/t",  "t.",  "t/",  "t.lock", "a..b", "a//b", "a@{b", "a b",
                                "a\tb", "a*b", "a:b", "a?b", "a[b", "a\\b",   "a^b",  "a~b",  " v1",  ""}) {
    std::string expected = "invalid tag name: " + std::string(name);
    EXPECT_EQ(tag_create(repo.work(), name, repo.head(), std::nullopt, false).error().message, expected);
    EXPECT_EQ(tag_delete(repo.work(), name).error().message, expected);
    EXPECT_EQ(push_tag(repo.work(), "origin", name, gate).error().message, expected);
  }
  EXPECT_FALSE(gate->entry(repository_identity_path(repo.work())).has_value());
}

TEST(GitTagsTest, CommitAndMessageChecks) {
  TestRepo repo = TestRepo::with_commit();
  for (const std::string& commit :
       {std::string("abc"), std::string(41, 'a'), std::string("ABCDEF12"), std::string("HEAD")}) {
    EXPECT_EQ(tag_create(repo.work(), "v1", commit, std::nullopt, false).error().message,
              "invalid commit hash: " + commit);
  }
  EXPECT_EQ(tag_create(repo.work(), "v1", repo.head(), "   ", true).error().message,
            "annotated tags require a message");
  EXPECT_EQ(tag_create(repo.work(), "v1", repo.head(), std::nullopt, true).error().message,
            "annotated tags require a message");
}

TEST(GitTagsTest, CreateAndDelete) {
  TestRepo repo = TestRepo::with_commit();
  ASSERT_TRUE(tag_create(repo.work(), "light", repo.head().substr(0, 4), "ignored", false).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"cat-file", "-t", "light"})), "commit");
  ASSERT_TRUE(tag_create(repo.work(), "v1.0", repo.head(), "  spaced note  ", true).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"cat-file", "-t", "v1.0"})), "tag");
  EXPECT_NE(repo.git({"cat-file", "tag", "v1.0"}).find("\n\n  spaced note\n"), std::string::npos);
  EXPECT_TRUE(tag_create(repo.work(), "v1.0", repo.head(), std::nullopt, false)
                  .error()
                  .message.starts_with("git tag create failed: fatal: tag 'v1.0' already exists"));
  ASSERT_TRUE(tag_delete(repo.work(), "light").has_value());
  EXPECT_TRUE(tag_delete(repo.work(), "light").error().message.starts_with("git tag delete failed: "));
}

TEST(GitTagsTest, PushThroughTheGate) {
  TestRepo repo = TestRepo::with_origin();
  auto gate = FetchGate::create();
  repo.git({"tag", "v2"});
  EXPECT_EQ(push_tag(repo.work(), "-o", "v2", gate).error().message, "invalid remote: -o");
  EXPECT_EQ(push_tag(repo.work(), "nope", "v2", gate).error().message, "unknown remote: \"nope\"");
  EXPECT_FALSE(gate->entry(repository_identity_path(repo.work())).has_value());

  ASSERT_TRUE(push_tag(repo.work(), " origin ", "v2", gate).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(tavrin::testing::git(repo.origin(), {"rev-parse", "v2"})), repo.head());
  auto entry = gate->entry(repository_identity_path(repo.work()));
  EXPECT_EQ(entry->active, 0u);
  EXPECT_FALSE(entry->last_success.has_value());
  EXPECT_FALSE(entry->backoff_until.has_value());
  EXPECT_TRUE(
      push_tag(repo.work(), "origin", "missing", gate).error().message.starts_with("git push tag failed: "));
}

}  // namespace
}  // namespace tavrin::engine::git

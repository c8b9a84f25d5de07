#include "engine/git/history/history_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TestRepo;

// Commits with distinct dates, one a minute apart, in the order made.
std::string dated_commit(const TestRepo& repo, int minute, std::string_view message,
                         std::string_view author = "Test User") {
  std::string date = fmt::format("2024-01-01T10:{:02}:00+00:00", minute);
  ScopedEnv author_date("GIT_AUTHOR_DATE", date);
  ScopedEnv committer_date("GIT_COMMITTER_DATE", date);
  ScopedEnv name("GIT_AUTHOR_NAME", std::string(author));
  repo.git({"commit", "-q", "--allow-empty", "-m", std::string(message)});
  return repo.head();
}

std::vector<std::string> subjects(const std::vector<GitCommit>& commits) {
  std::vector<std::string> out;
  for (const auto& commit : commits) out.push_back(commit.subject);
  return out;
}

LogRequest request(const TestRepo& repo, std::uint32_t skip, std::uint32_t limit,
                   std::optional<std::string> search = std::nullopt) {
  return LogRequest{repo.work(), std::nullopt, false, skip, limit, std::move(search)};
}

class GitHistoryLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 6; ++i) dated_commit(repo, i, "commit " + std::to_string(i));
  }
  TestRepo repo = TestRepo::with_commit();
};

TEST_F(GitHistoryLogTest, PlainLogPagesInGit) {
  EXPECT_EQ(subjects(log_commits(request(repo, 0, 2)).value()),
            (std::vector<std::string>{"commit 6", "commit 5"}));
  EXPECT_EQ(subjects(log_commits(request(repo, 5, 2)).value()),
            (std::vector<std::string>{"commit 1", "initial"}));
  EXPECT_TRUE(log_commits(request(repo, 0, 0))->empty());
  auto first = log_commits(request(repo, 0, 1))->at(0);
  EXPECT_EQ(first.hash, repo.head());
  EXPECT_EQ(first.refs, (std::vector<std::string>{"HEAD -> refs/heads/main"}));
  EXPECT_EQ(first.timestamp, "2024-01-01T10:06:00+00:00");
}

TEST_F(GitHistoryLogTest, RefNameIsReadAsARevision) {
  repo.git({"update-ref", "refs/heads/-weird", "HEAD~2"});
  LogRequest r = request(repo, 0, 1);
  r.ref_name = "-weird";
  EXPECT_EQ(subjects(log_commits(r).value()), (std::vector<std::string>{"commit 4"}));
  r.ref_name = "nope";
  EXPECT_TRUE(log_commits(r).error().message.starts_with("git log failed: "));
}

TEST_F(GitHistoryLogTest, SearchMergesMessageAuthorAndIdNewestFirst) {
  std::string by_author = dated_commit(repo, 20, "unrelated", "A.B Smith");
  std::string by_message = dated_commit(repo, 10, "mentions smith here");
  std::string by_id = dated_commit(repo, 15, "found by id");
  dated_commit(repo, 30, "newest, no match");

  auto found = log_commits(request(repo, 0, 10, " smith ")).value();
  EXPECT_EQ(subjects(found), (std::vector<std::string>{"unrelated", "mentions smith here"}));

  // A full stop in the search is escaped for the author query only.
  EXPECT_EQ(subjects(log_commits(request(repo, 0, 10, "A.B")).value()),
            (std::vector<std::string>{"unrelated"}));
  EXPECT_TRUE(log_commits(request(repo, 0, 10, "AxB"))->empty());

  std::string upper = by_id.substr(0, 8);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(subjects(log_commits(request(repo, 0, 10, upper)).value()),
            (std::vector<std::string>{"found by id"}));
  EXPECT_TRUE(log_commits(request(repo, 0, 10, by_id.substr(0, 3)))->empty());

  // Paging happens after the merge.
  EXPECT_EQ(subjects(log_commits(request(repo, 1, 1, "smith")).value()),
            (std::vector<std::string>{"mentions smith here"}));
  EXPECT_EQ(subjects(log_commits(request(repo, 0, 2, "  ")).value()),
            (std::vector<std::string>{"newest, no match", "found by id"}));
}

TEST(GitHistoryLogCommandTest, ArgumentsInOrder) {
  auto args = [](const GitCommand& command) {
    const auto& all = command.arguments();
    return std::vector<std::string>(all.begin() + 2, all.end());
  };
  const std::string format(kLogPrettyFormat);
  EXPECT_EQ(args(log_command("/r", std::string("main"), false, 0, 20, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"log", format, "-n20", "--decorate=full", "--topo-order",
                                      "--end-of-options", "main"}));
  EXPECT_EQ(args(log_command("/r", std::string("main"), true, 5, 4294967295u, "a.b", "a.b")),
            (std::vector<std::string>{"log", format, "-n4294967295", "--skip=5", "--decorate=full",
                                      "--date-order", "--regexp-ignore-case", "--fixed-strings", "--grep=a.b",
                                      "--author=a\\.b", "--all"}));
  EXPECT_EQ(args(log_command("/r", std::nullopt, false, 0, 1, std::nullopt, "$(x)*+?[\\]^{|}")),
            (std::vector<std::string>{"log", format, "-n1", "--decorate=full", "--date-order",
                                      "--regexp-ignore-case",
                                      "--author=\\$\\(x\\)\\*\\+\\?\\[\\\\\\]\\^\\{\\|\\}"}));
}

TEST(GitHistoryLogEmptyTest, NoCommitsIsAnEmptyHistory) {
  TestRepo repo = TestRepo::empty();
  EXPECT_TRUE(log_commits(request(repo, 0, 10)).value().empty());
  EXPECT_TRUE(file_log(repo.work(), "a.txt", 0, 10).value().empty());
  EXPECT_EQ(log_stream(request(repo, 0, 10), [](std::vector<GitCommit>) { FAIL(); }).value(), 0u);
}

TEST(GitFileLogTest, FollowsRenamesAndChecksThePath) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("old name.txt", "content\nmore\nlines\n", "create");
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.commit_all("rename");
  repo.commit_file("new name.txt", "content\nmore\nlines\nand more\n", "edit");
  EXPECT_EQ(subjects(file_log(repo.work(), "  new name.txt ", 0, 10).value()),
            (std::vector<std::string>{"edit", "rename", "create"}));
  EXPECT_EQ(subjects(file_log(repo.work(), "new name.txt", 1, 1).value()),
            (std::vector<std::string>{"rename"}));
  EXPECT_EQ(file_log(repo.work(), "  ", 0, 10).error().message, "file path is required");
  EXPECT_EQ(file_log(repo.work(), "  -x", 0, 10).error().message, "invalid file path: -x");
  EXPECT_EQ(file_log(repo.work(), "x", 4294967295u, 1)->size(), 0u);
}

TEST(GitLogStreamTest, BatchesInLogOrder) {
  TestRepo repo = TestRepo::with_commit();
  tavrin::testing::write_script(
      repo.root() / "many.sh",
      "cd '" + repo.work().string() +
          "' && for i in $(seq 1 119); do git commit -q --allow-empty -m \"c$i\"; done\n");
  ASSERT_EQ(std::system((repo.root() / "many.sh").c_str()), 0);

  std::vector<std::size_t> sizes;
  std::vector<std::string> all;
  auto total = log_stream(
      request(repo, 0, 200),
      [&](std::vector<GitCommit> batch) {
        sizes.push_back(batch.size());
        for (auto& c : batch) all.push_back(c.subject);
      },
      LogStreamPacing{50, std::chrono::hours(1)});
  EXPECT_EQ(total, 120u);
  ASSERT_EQ(all.size(), 120u);
  EXPECT_EQ(all.front(), "c119");
  EXPECT_EQ(all.back(), "initial");
  std::size_t sum = 0;
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], 50u);
  for (auto size : sizes) sum += size;
  EXPECT_EQ(sum, 120u);
}

struct RecordedEvents : LogStreamEvents {
  std::vector<std::size_t> chunks;
  std::optional<std::uint32_t> ended;
  std::optional<std::string> failed;
  void chunk(std::vector<GitCommit> commits) override { chunks.push_back(commits.size()); }
  void end(std::uint32_t total) override { ended = total; }
  void error(std::string message) override { failed = std::move(message); }
};

TEST(GitLogStreamTest, TaskEndsWithOneEvent) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("a", "a", "second");

  RecordedEvents plain;
  run_log_stream_task(request(repo, 0, 10), plain);
  EXPECT_EQ(plain.ended, 2u);
  EXPECT_FALSE(plain.failed.has_value());

  RecordedEvents searched;
  run_log_stream_task(request(repo, 0, 10, "second"), searched);
  EXPECT_EQ(searched.chunks, (std::vector<std::size_t>{1}));
  EXPECT_EQ(searched.ended, 1u);

  RecordedEvents unknown_ref;
  LogRequest r = request(repo, 0, 10);
  r.ref_name = "nope";
  run_log_stream_task(r, unknown_ref);
  EXPECT_TRUE(unknown_ref.chunks.empty());
  EXPECT_EQ(unknown_ref.ended, 0u);

  RecordedEvents missing;
  run_log_stream_task(LogRequest{repo.root() / "missing", std::nullopt, false, 0, 10, "x"}, missing);
  ASSERT_TRUE(missing.failed.has_value());
  EXPECT_TRUE(missing.failed->starts_with("git log failed: ")) << *missing.failed;
}

}  // namespace
}  // namespace tavrin::engine::git::history

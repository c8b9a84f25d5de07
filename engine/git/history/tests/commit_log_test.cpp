#include "engine/git/history/commit_log.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

using tavrin::testing::TestRepo;

std::string record(std::initializer_list<std::string_view> fields) {
  std::string text;
  for (std::string_view f : fields) {
    if (!text.empty()) text += '\x1f';
    text += f;
  }
  return text;
}

TEST(GitCommitLogTest, Records) {
  auto commit = parse_log_record("\r\n" +
                                 record({"abc", "ab", "Ann", "a@x", "2024-01-02T03:04:05+01:00", "p1  p2",
                                         "HEAD -> refs/heads/main, refs/remotes/origin/main, ", "Subject",
                                         "line one\n\x1fstill body\n"}) +
                                 "\n\r");
  ASSERT_TRUE(commit.has_value());
  EXPECT_EQ(commit->hash, "abc");
  EXPECT_EQ(commit->short_hash, "ab");
  EXPECT_EQ(commit->author_name, "Ann");
  EXPECT_EQ(commit->timestamp, "2024-01-02T03:04:05+01:00");
  EXPECT_EQ(commit->parents, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(commit->refs, (std::vector<std::string>{"HEAD -> refs/heads/main", "refs/remotes/origin/main"}));
  EXPECT_EQ(commit->subject, "Subject");
  EXPECT_EQ(commit->body, "line one\n\x1fstill body");

  auto root = parse_log_record(record({"abc", "ab", "A", "e", "t", "", "", "root", ""}));
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->parents.empty());
  EXPECT_TRUE(root->refs.empty());
  EXPECT_EQ(root->body, "");
  EXPECT_EQ(parse_log_record("\n\r\n"), std::nullopt);
  EXPECT_EQ(parse_log_record("\x1f"
                             "ab"),
            std::nullopt);
  auto short_record = parse_log_record(
      "abc\x1f"
      "ab");
  ASSERT_TRUE(short_record.has_value());
  EXPECT_EQ(short_record->subject, "");

  nlohmann::ordered_json json = core::to_ordered_json(*root);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "short_hash", "author_name", "author_email", "timestamp",
                                            "subject", "body", "parents", "refs"}));
}

TEST(GitCommitLogTest, RealLogOutput) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit_file("s.txt", "s\n", "side");
  repo.git({"checkout", "-q", "main"});
  repo.commit_file("m.txt", "m\n", "main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side\n\nwith a body", "side"});
  auto commits = parse_log_output(repo.git({"log", "--decorate=full", std::string(kLogPrettyFormat)}));
  ASSERT_EQ(commits.size(), 4u);
  EXPECT_EQ(commits[0].hash, repo.head());
  EXPECT_EQ(commits[0].subject, "merge side");
  EXPECT_EQ(commits[0].body, "with a body");
  EXPECT_EQ(commits[0].parents.size(), 2u);
  EXPECT_EQ(commits[0].refs, (std::vector<std::string>{"HEAD -> refs/heads/main"}));
  EXPECT_TRUE(commits[3].parents.empty());
}

TEST(GitCommitLogTest, NumstatAndNameStatus) {
  auto numstat = parse_numstat("3\t1\ta.txt\n-\t-\tbin.png\r\n\n  \n0\t0\told.txt\tnew.txt\n");
  EXPECT_EQ(numstat, (std::vector<NumstatEntry>{{"a.txt", 3u, 1u, std::nullopt},
                                                {"bin.png", std::nullopt, std::nullopt, std::nullopt},
                                                {"new.txt", 0u, 0u, "old.txt"}}));
  static constexpr char kNumstatZ[] =
      "3\t1\ta b.txt\0-\t-\tbin.png\0"
      "0\t0\t\0old\0new\0";
  EXPECT_EQ(parse_numstat_z(std::string_view(kNumstatZ, sizeof kNumstatZ - 1)),
            (std::vector<NumstatEntry>{{"a b.txt", 3u, 1u, std::nullopt},
                                       {"bin.png", std::nullopt, std::nullopt, std::nullopt},
                                       {"new", 0u, 0u, "old"}}));

  auto names = parse_commit_name_status("R087\told\tnew\nM\tm.txt\n\nC75\ta\tb\textra\n");
  EXPECT_EQ(names, (std::vector<CommitNameStatusEntry>{
                       {"R", "new", "old"}, {"M", "m.txt", std::nullopt}, {"C", "b", "a"}}));
  static constexpr char kNamesZ[] = "R087\0old\0new\0M\0m\tx.txt\0";
  EXPECT_EQ(parse_commit_name_status_z(std::string_view(kNamesZ, sizeof kNamesZ - 1)),
            (std::vector<CommitNameStatusEntry>{{"R", "new", "old"}, {"M", "m\tx.txt", std::nullopt}}));
}

}  // namespace
}  // namespace tavrin::engine::git::history

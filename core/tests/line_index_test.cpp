#include "core/storage/line_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace tavrin::core::storage {
namespace {

// The numbered lines of `bytes` on `runs`, by splitting the whole text.
std::vector<NumberedLine> expected_lines(const std::string& bytes, const std::vector<LineRun>& runs) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t newline; (newline = bytes.find('\n', start)) != std::string::npos; start = newline + 1)
    lines.push_back(bytes.substr(start, newline - start));
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  std::vector<NumberedLine> out;
  for (const LineRun& run : runs)
    for (std::uint64_t n = run.first; n <= run.last && n <= lines.size(); ++n)
      out.push_back({n, lines[n - 1]});
  return out;
}

class LineIndexTest : public ::testing::Test {
 protected:
  void put(const std::string& bytes) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
  void add(const std::string& bytes) { std::ofstream(path_, std::ios::binary | std::ios::app) << bytes; }

  // Both readers agree with the split text.
  void expect_lines(const std::string& bytes, const std::vector<LineRun>& runs, const std::string& label) {
    const auto expected = expected_lines(bytes, runs);
    auto forward = read_lines_from_start(path_, runs);
    ASSERT_TRUE(forward) << label << ": " << forward.error().display();
    EXPECT_EQ(*forward, expected) << label;
    auto indexed = cache_.read_lines(path_, runs);
    ASSERT_TRUE(indexed) << label << ": " << indexed.error().display();
    EXPECT_EQ(*indexed, expected) << label;
  }

  tavrin::testing::TempDir dir_{"tavrin-line-index"};
  std::filesystem::path path_ = dir_.path() / "session.jsonl";
  LineIndexCache cache_;
};

TEST_F(LineIndexTest, IndexedReadsAnswerAsReadingFromTheFirstLine) {
  const std::string long_line(100 * 1024, 'x');
  std::string many;
  for (int n = 1; n <= 3000; ++n) many += "{\"n\":" + std::to_string(n) + "}\n";
  struct Case {
    std::string label;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"one line", "{\"a\":1}\n"},
      {"torn last line", "{\"a\":1}\n{\"b\":"},
      {"only a torn line", "{\"b\":"},
      {"blank lines", "\n\n\n{\"a\":1}\n\n"},
      {"carriage returns", "{\"a\":1}\r\n{\"b\":2}\r\n"},
      {"a 100 KiB line between short ones", "{}\n" + long_line + "\n{}\n"},
      {"lines across read buffers", many},
  };
  const std::vector<std::vector<LineRun>> run_sets = {
      {{1, 1}}, {{1, 3}}, {{2, 2}, {4, 10}}, {{3, 3}}, {{2, 2999}, {3001, 3005}}, {{7, 9}}, {{2999, 3000}},
  };
  for (const Case& c : cases) {
    put(c.bytes);
    for (const auto& runs : run_sets) expect_lines(c.bytes, runs, c.label);
  }
}

TEST_F(LineIndexTest, AGrowingLogIsIndexedOnlyForItsNewBytes) {
  std::string bytes = "{\"a\":1}\n{\"b\":";
  put(bytes);
  expect_lines(bytes, {{1, 5}}, "torn");

  // The torn line completes and more lines follow.
  add("2}\n{\"c\":3}\n");
  bytes += "2}\n{\"c\":3}\n";
  expect_lines(bytes, {{1, 5}}, "completed");

  LineIndex index;
  auto refresh = [&](std::uint64_t size) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    auto done = index.refresh(fd, path_, st.st_dev, st.st_ino, size);
    ::close(fd);
    return done;
  };
  ASSERT_TRUE(refresh(bytes.size()));
  EXPECT_EQ(index.complete_lines(), 3u);
  EXPECT_EQ(index.indexed_end(), bytes.size());
  add("{\"d\":4}\n");
  ASSERT_TRUE(refresh(bytes.size() + 8));
  EXPECT_EQ(index.complete_lines(), 4u);
  EXPECT_EQ(index.indexed_end(), bytes.size() + 8);
}

TEST_F(LineIndexTest, AShrunkRewrittenOrReplacedLogIsIndexedAnew) {
  put("{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
  expect_lines("{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n", {{1, 3}}, "first");

  // Cleared context: the same file truncated and written again, shorter.
  put("{\"x\":1}\n");
  expect_lines("{\"x\":1}\n", {{1, 3}}, "shrunk");

  // The same file rewritten longer with other line ends.
  const std::string longer = "{\"long\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}\n{\"y\":2}\n";
  put(longer);
  expect_lines(longer, {{1, 3}}, "rewritten longer");

  // Another file renamed over the log.
  const auto other = dir_.path() / "other.jsonl";
  const std::string replaced =
      "{\"r\":1}\n{\"r\":2}\n{\"r\":3}\n{\"r\":4}\n{\"r\":5}\n{\"r\":6}\n{\"r\":7}\n";
  std::ofstream(other, std::ios::binary) << replaced;
  std::filesystem::rename(other, path_);
  expect_lines(replaced, {{2, 3}, {6, 9}}, "replaced");
}

TEST_F(LineIndexTest, AMissingFileIsAnErrorAndTheCacheStaysBounded) {
  const std::vector<LineRun> runs = {{1, 1}};
  EXPECT_EQ(read_lines_from_start(dir_.path() / "none.jsonl", runs).error().kind, IoError::Kind::NotFound);
  EXPECT_EQ(cache_.read_lines(dir_.path() / "none.jsonl", runs).error().kind, IoError::Kind::NotFound);

  LineIndexCache small(2);
  for (const char* name : {"a.jsonl", "b.jsonl", "c.jsonl"}) {
    std::ofstream(dir_.path() / name) << "{}\n";
    auto lines = small.read_lines(dir_.path() / name, runs);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<NumberedLine>{{1, "{}"}}));
  }
  EXPECT_EQ(small.size(), 2u);
}

}  // namespace
}  // namespace tavrin::core::storage

namespace tavrin::core::storage {
namespace {

// Readers sharing one cache while a writer appends: every line a read returns
// is the whole line with that number, whatever the index had seen before.
TEST_F(LineIndexTest, ReadersSeeWholeNumberedLinesWhileTheLogGrows) {
  put("");
  constexpr int kLines = 3000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    for (int n = 1; n <= kLines; ++n) {
      out << "{\"n\":" << n << "}\n";
      if (n % 50 == 0) out.flush();
    }
    out.flush();
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      while (!done) {
        auto lines = cache_.read_lines(path_, {{1, 2}, {static_cast<std::uint64_t>(100 + r * 7), 100000}});
        if (!lines) {
          ++bad;
          continue;
        }
        for (const auto& line : *lines) {
          const std::string whole = "{\"n\":" + std::to_string(line.number) + "}";
          // Only the unfinished last line may be a prefix of its whole text.
          if (line.text != whole && !(&line == &lines->back() && whole.starts_with(line.text))) ++bad;
        }
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  auto all = cache_.read_lines(path_, {{1, 100000}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(all->back(), (NumberedLine{kLines, "{\"n\":3000}"}));
}

}  // namespace
}  // namespace tavrin::core::storage

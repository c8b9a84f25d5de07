#include "core/storage/line_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::core::storage {
namespace {

using nlohmann::json;

class LineFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ / "session.jsonl"; }

  void put(std::string_view bytes) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
  void add(std::string_view bytes) { std::ofstream(path_, std::ios::binary | std::ios::app) << bytes; }
  std::string slurp() { return tavrin::testing::read_file(path_); }

  std::vector<json> tail(std::size_t limit) {
    auto rows = read_jsonl_tail(path_, limit);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows ? *rows : std::vector<json>{};
  }
  JsonlPage<json> page(std::optional<std::uint64_t> before, std::size_t limit) {
    auto result = read_jsonl_page(path_, before, limit);
    EXPECT_TRUE(result) << result.error().display();
    return result ? *result : JsonlPage<json>{};
  }
  // Follows the cursors from the end to the start; every page's rows in file order.
  std::vector<json> walk_pages(std::size_t limit, std::size_t* pages = nullptr) {
    std::vector<json> all;
    std::optional<std::uint64_t> before;
    std::size_t count = 0;
    do {
      auto p = page(before, limit);
      ++count;
      all.insert(all.begin(), p.rows.begin(), p.rows.end());
      if (p.next_before) {
        EXPECT_LT(*p.next_before, before.value_or(UINT64_MAX));
      }
      before = p.next_before;
    } while (before && count < 100000);
    if (pages) *pages = count;
    return all;
  }

  tavrin::testing::TempDir temp_{"tavrin-line-file"};
  std::filesystem::path dir_ = temp_.path();
  std::filesystem::path path_;
};

// A compact record of about `size` bytes carrying its number.
std::string row(int n, std::size_t size = 40) {
  std::string text = R"({"n":)" + std::to_string(n) + R"(,"pad":")";
  text += std::string(size > text.size() + 2 ? size - text.size() - 2 : 0, 'x');
  return text + "\"}";
}

std::vector<int> numbers(const std::vector<json>& rows) {
  std::vector<int> out;
  for (const auto& r : rows) out.push_back(r.is_object() ? r.value("n", -1) : r.get<int>());
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(ReadCompleteLines, KeepsOnlyCompleteLines) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"a\nb\n", "a\nb\n"},
      {"a\nb", "a\n"},
      {"no newline", ""},
      {"a\n\n\nrest", "a\n\n\n"},
      {"x\xff\n", "x\xEF\xBF\xBD\n"},
      // A character cut by the writer is part of the incomplete line.
      {"a\n\xE2\x82", "a\n"},
      // One U+FFFD per maximal invalid part: a cut 4-byte sequence is one,
      // a lead byte whose follower is out of range is one each.
      {"\xF0\x9F\x98\n", "\xEF\xBF\xBD\n"},
      {"\xE0\x80\n", "\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"\xED\xA0\x80\n", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"caf\xC3\xA9\n", "caf\xC3\xA9\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_complete_lines(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST_F(LineFileTest, AnIncompleteLastLineIsInvisibleUntilItsNewline) {
  put(R"({"n":1})"
      "\n"
      R"({"n":2})");
  EXPECT_EQ(numbers(tail(10)), (std::vector<int>{1}));
  auto p = page(std::nullopt, 10);
  EXPECT_EQ(numbers(p.rows), (std::vector<int>{1}));
  EXPECT_FALSE(p.next_before);
  EXPECT_EQ(read_complete_lines(slurp()), "{\"n\":1}\n");

  add("\n");
  EXPECT_EQ(numbers(tail(10)), (std::vector<int>{1, 2}));
  EXPECT_EQ(numbers(page(std::nullopt, 10).rows), (std::vector<int>{1, 2}));
}

TEST_F(LineFileTest, SmallFilesWithNothingToReturn) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t limit;
  } cases[] = {
      {"one line without newline", R"({"n":1})", 10},
      {"empty file", "", 10},
      {"limit zero",
       R"({"n":1})"
       "\n"
       R"({"n":2})"
       "\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.content);
    EXPECT_TRUE(tail(c.limit).empty());
    auto p = page(std::nullopt, c.limit);
    EXPECT_TRUE(p.rows.empty());
    EXPECT_FALSE(p.next_before);
  }
  put(R"({"n":1})");
  EXPECT_EQ(read_complete_lines(slurp()), "");
  // A cursor at the very start reads nothing.
  put(R"({"n":1})"
      "\n");
  auto start = page(0, 10);
  EXPECT_TRUE(start.rows.empty());
  EXPECT_FALSE(start.next_before);
}

TEST_F(LineFileTest, ACursorBeyondTheEndReadsFromTheEnd) {
  put(row(1) + "\n" + row(2) + "\n" + row(3) + "\n");
  const auto size = std::filesystem::file_size(path_);
  for (std::uint64_t before : {size, size + 1, std::uint64_t{1} << 62}) {
    auto p = page(before, 2);
    EXPECT_EQ(numbers(p.rows), (std::vector<int>{2, 3})) << before;
    ASSERT_TRUE(p.next_before);
    EXPECT_EQ(*p.next_before, row(1).size() + 1);
  }
}

TEST_F(LineFileTest, ACursorInsideALineDropsThatLinesHead) {
  put(row(1) + "\n" + row(2) + "\n" + row(3) + "\n");
  // Ending halfway into line 3: only lines 1 and 2 are complete before it.
  auto p = page(2 * (row(1).size() + 1) + 5, 10);
  EXPECT_EQ(numbers(p.rows), (std::vector<int>{1, 2}));
  EXPECT_FALSE(p.next_before);
}

TEST_F(LineFileTest, UnreadableLinesAreSkippedButCountOnAPage) {
  put(row(1) + "\n" + row(2) + "\n\nnot json\n" + row(3) + "\n" + "  \n" + row(4) + "\n");
  // The tail skips them and still finds three records.
  EXPECT_EQ(numbers(tail(3)), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(numbers(tail(100)), (std::vector<int>{1, 2, 3, 4}));
  // The page counts the blank line as taken: three lines hold two records.
  auto p = page(std::nullopt, 3);
  EXPECT_EQ(numbers(p.rows), (std::vector<int>{3, 4}));
  ASSERT_TRUE(p.next_before);
  auto next = page(p.next_before, 3);
  EXPECT_EQ(numbers(next.rows), (std::vector<int>{2}));
  EXPECT_EQ(numbers(walk_pages(3)), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(LineFileTest, TheReadersTreatLineContentDifferently) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<json> tail, page;  // nullopt: the line is skipped
  } cases[] = {
      {"carriage return before the newline", "{\"n\":5}\r", json{{"n", 5}}, json{{"n", 5}}},
      {"JSON white space around", " \t{\"n\":5} ", json{{"n", 5}}, json{{"n", 5}}},
      {"invalid UTF-8 inside a string",
       "{\"s\":\"a\xFF"
       "b\"}",
       json{{"s",
             "a\xEF\xBF\xBD"
             "b"}},
       std::nullopt},
      {"invalid UTF-8 outside a string", "{\"n\":5}\xFF", std::nullopt, std::nullopt},
      {"Unicode white space around", "\xC2\xA0{\"n\":5}\xE3\x80\x80", json{{"n", 5}}, std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{\"n\":5}", std::nullopt, std::nullopt},
      {"a scalar", "17", json(17), json(17)},
      {"two values", "{\"n\":5} {}", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(row(1) + "\n" + c.line + "\n");
    auto t = tail(2);
    ASSERT_EQ(t.size(), c.tail ? 2u : 1u);
    if (c.tail) {
      EXPECT_EQ(t.back(), *c.tail);
    }
    auto p = page(std::nullopt, 2);
    ASSERT_EQ(p.rows.size(), c.page ? 2u : 1u);
    if (c.page) {
      EXPECT_EQ(p.rows.back(), *c.page);
    }
    EXPECT_EQ(numbers({p.rows.front()}), (std::vector<int>{1}));
  }
}

TEST_F(LineFileTest, APageStopsAtTheByteBudget) {
  // The newest 100 lines each exceed 1 KiB.
  std::string content;
  for (int i = 0; i < 300; ++i) content += row(i, 1500) + "\n";
  put(content);
  auto first = page(std::nullopt, 100);
  ASSERT_TRUE(first.next_before);
  // The line that takes the page past 65,535 bytes is the last one included.
  const std::size_t per_line = row(0, 1500).size() + 1;
  const std::size_t expected = 65535 / per_line + 1;
  EXPECT_EQ(first.rows.size(), expected);
  EXPECT_EQ(*first.next_before, content.size() - expected * per_line);

  std::size_t pages = 0;
  EXPECT_EQ(numbers(walk_pages(100, &pages)), range(0, 300));
  EXPECT_EQ(pages, (300 + expected - 1) / expected);
}

TEST_F(LineFileTest, ALineLongerThanTheBudgetComesAlone) {
  put(row(1) + "\n" + row(2, 200000) + "\n" + row(3) + "\n");
  auto p = page(std::nullopt, 10);
  EXPECT_EQ(numbers(p.rows), (std::vector<int>{2, 3}));
  ASSERT_TRUE(p.next_before);
  auto rest = page(p.next_before, 10);
  EXPECT_EQ(numbers(rest.rows), (std::vector<int>{1}));
  EXPECT_FALSE(rest.next_before);
  EXPECT_EQ(numbers(tail(3)), (std::vector<int>{1, 2, 3}));
}

TEST_F(LineFileTest, ARecordAcrossTheChunkBoundaryIsReadWhole) {
  // Line 2 starts before the last 65,536 bytes and ends inside them.
  std::string last = row(3, 65000);
  std::string middle = row(2, 3000);
  put(row(1) + "\n" + middle + "\n" + last + "\n");
  ASSERT_GT(middle.size() + 1 + last.size() + 1, kLineFileChunk);
  ASSERT_LT(last.size() + 1, kLineFileChunk);
  EXPECT_EQ(numbers(tail(2)), (std::vector<int>{2, 3}));
  EXPECT_EQ(tail(2).front(), json::parse(middle));
  auto p = page(std::nullopt, 2);
  EXPECT_EQ(numbers(p.rows), (std::vector<int>{2, 3}));
  EXPECT_EQ(p.rows.front(), json::parse(middle));

  // A multi-byte character cut by the boundary is put together too.
  std::string text(65536 - 12, 'a');
  text += "\xE2\x82\xAC";  // €
  put(R"({"s":")" + std::string(100, 'b') + "\xE2\x82\xAC" + text + "\"}\n" +
      R"({"n":0})"
      "\n");
  auto t = tail(2);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.front().at("s").get<std::string>(), std::string(100, 'b') + "\xE2\x82\xAC" + text);
  auto q = page(std::nullopt, 2);
  ASSERT_EQ(q.rows.size(), 2u);
  EXPECT_EQ(q.rows.front(), t.front());
}

TEST_F(LineFileTest, CursorsVisitEveryLineOfAMultiChunkFileOnce) {
  std::string content;
  std::vector<int> valid;
  for (int i = 0; i < 4000; ++i) {
    if (i % 97 == 13) {
      content += "garbage line\n";
      continue;
    }
    content += row(i, 20 + (i * 7919) % 400) + (i % 5 == 0 ? "\r\n" : "\n");
    valid.push_back(i);
  }
  put(content);
  ASSERT_GT(content.size(), 8 * kLineFileChunk);
  for (std::size_t limit : {1u, 7u, 100u, 5000u}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(numbers(walk_pages(limit)), valid);
  }
  EXPECT_EQ(numbers(tail(5000)), valid);
  auto newest = tail(500);
  EXPECT_EQ(numbers(newest), std::vector<int>(valid.end() - 500, valid.end()));
}

TEST_F(LineFileTest, ACutFirstLineThatParsesIsWithdrawnOnceReadWhole) {
  // Cut by the chunk boundary, line 2 reads as the number 2; whole, it is not JSON.
  put("0\n1" + std::string(70000, ' ') + "2\n5\n");
  EXPECT_EQ(numbers(tail(3)), (std::vector<int>{0, 5}));
  // With a smaller limit the cut line fills it before a further pass is made.
  EXPECT_EQ(numbers(tail(2)), (std::vector<int>{2, 5}));
  EXPECT_EQ(numbers(walk_pages(10)), (std::vector<int>{0, 5}));
}

TEST_F(LineFileTest, RecordsOfTheCallersType) {
  put("1\n2\nthree\n4\n5\n");
  auto parse_int = [](std::string_view line) -> std::optional<int> {
    int value = 0;
    for (char c : line) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  auto t = read_jsonl_tail<int>(path_, 3, parse_int);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (std::vector<int>{2, 4, 5}));
  auto p = read_jsonl_page<int>(path_, std::nullopt, 3, parse_int);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rows, (std::vector<int>{4, 5}));
  EXPECT_EQ(p->next_before, 4u);
}

TEST_F(LineFileTest, AMissingFileIsAnError) {
  auto t = read_jsonl_tail(dir_ / "missing.jsonl", 10);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is_not_found());
  auto p = read_jsonl_page(dir_ / "missing.jsonl", std::nullopt, 10);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(),
            "open " + (dir_ / "missing.jsonl").string() + ": No such file or directory (os error 2)");
}

TEST_F(LineFileTest, AFileEmptiedDuringAReadFails) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += row(i, 300) + "\n";
  put(content);
  // The parse runs between chunk reads: empty the file from inside it.
  auto empty_the_file = [this](std::string_view line) -> std::optional<json> {
    ::truncate(path_.c_str(), 0);
    return parse_json_line(line);
  };
  auto t = read_jsonl_tail<json>(path_, 1000, empty_the_file);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, IoError::Kind::UnexpectedEof);

  put(content);
  auto p = read_jsonl_page<json>(path_, std::nullopt, 1000, empty_the_file);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(p.error().code(), "unexpected_eof");
}

TEST_F(LineFileTest, AppendCreatesAndNeverTruncates) {
  const mode_t old_mask = ::umask(0);
  auto created = append_jsonl_line(path_, R"({"n":1})");
  ::umask(old_mask);
  ASSERT_TRUE(created) << created.error().display();
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  ASSERT_TRUE(append_jsonl_line(path_, R"({"n":2})"));
  auto file = JsonlFile::open(path_);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append_line(R"({"n":3})"));
  EXPECT_EQ(slurp(), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");

  auto no_folder = append_jsonl_line(dir_ / "absent" / "log.jsonl", "{}");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is_not_found());
  EXPECT_EQ(no_folder.error().what, "open");
}

TEST_F(LineFileTest, AppendAfterATornLastLineStartsALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;      // the file after two appends
    std::vector<int> rows;  // what a reader sees then
  };
  const Case cases[] = {
      {"missing file", "", "{\"n\":1}\n{\"n\":2}\n", {1, 2}},
      {"whole lines", "{\"n\":0}\n", "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n", {0, 1, 2}},
      {"torn last line",
       "{\"n\":0}\n{\"n\":9,\"pa",
       "{\"n\":0}\n{\"n\":9,\"pa\n{\"n\":1}\n{\"n\":2}\n",
       {0, 1, 2}},
      {"only a torn line", "{\"n\"", "{\"n\"\n{\"n\":1}\n{\"n\":2}\n", {1, 2}},
      {"torn after a carriage return", "{\"n\":0}\r", "{\"n\":0}\r\n{\"n\":1}\n{\"n\":2}\n", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (!c.before.empty()) put(c.before);
    // One writer kept open, and the open-append-close helper.
    auto file = JsonlFile::open(path_);
    ASSERT_TRUE(file) << file.error().display();
    ASSERT_TRUE(file->append_line(R"({"n":1})"));
    ASSERT_TRUE(append_jsonl_line(path_, R"({"n":2})"));
    EXPECT_EQ(slurp(), c.after);
    EXPECT_EQ(numbers(tail(10)), c.rows);
    EXPECT_EQ(numbers(walk_pages(10)), c.rows);
  }
}

TEST_F(LineFileTest, ALineTornByAShortWriteIsEndedByTheNextAppend) {
  // A file-size limit makes the kernel cut the write short, as a full disk
  // does; the writer's next append must not glue its line onto the piece.
  // The limit applies to the whole process, so the writer runs in a child.
  put("{\"n\":0}\n");
  const std::string big = row(1, 400);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    auto file = JsonlFile::open(path_);
    if (!file) ::_exit(10);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit tight{100, limit.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &tight) != 0) ::_exit(11);
    auto cut = file->append_line(big);
    if (cut || cut.error().os_error != EFBIG) ::_exit(12);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(13);
    if (!file->append_line(R"({"n":2})")) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(), "{\"n\":0}\n" + big.substr(0, 100 - 8) + "\n{\"n\":2}\n");
  EXPECT_EQ(numbers(tail(10)), (std::vector<int>{0, 2}));
}

TEST_F(LineFileTest, ReadersSeeOnlyCompleteLinesWhileAWriterAppends) {
  auto file = JsonlFile::open(path_);
  ASSERT_TRUE(file);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) ASSERT_TRUE(file->append_line(row(i, 10 + (i * 31) % 3000)));
  });
  // Each read must be a run of consecutive numbers: no torn or doubled line.
  auto consecutive = [](const std::vector<json>& rows) {
    auto n = numbers(rows);
    for (std::size_t i = 1; i < n.size(); ++i) {
      if (n[i] != n[i - 1] + 1) return false;
    }
    return true;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  int reads = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto t = read_jsonl_tail(path_, 50);
    ASSERT_TRUE(t);
    EXPECT_TRUE(consecutive(*t));
    auto p = read_jsonl_page(path_, std::nullopt, 50);
    ASSERT_TRUE(p);
    EXPECT_TRUE(consecutive(p->rows));
    ++reads;
  }
  stop = true;
  writer.join();
  EXPECT_GT(reads, 10);
}

}  // namespace
}  // namespace tavrin::core::storage

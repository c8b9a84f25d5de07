#include "engine/mcp_http_server/http_request.hpp"

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "engine/sessions/launch/mcp_capability.hpp"

namespace tavrin::engine::mcp_http_server {
namespace {

TEST(HttpRequest, HeadEndsAtCrlfCrlfOrBareLineFeeds) {
  auto crlf = find_head_end("GET / HTTP/1.1\r\nA: b\r\n\r\nbody");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->head_end, 22u);
  EXPECT_EQ(crlf->body_start, 24u);
  auto lf = find_head_end("GET / HTTP/1.1\nA: b\n\nbody");
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->head_end, 20u);
  EXPECT_EQ(lf->body_start, 21u);
  EXPECT_FALSE(find_head_end("GET / HTTP/1.1\r\nA: b\r\n"));
}

TEST(HttpRequest, ContentLengthRules) {
  struct Case {
    std::string head;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 12\r\n", 12},
      {"POST / HTTP/1.1\r\ncontent-LENGTH:+7\r\n", 7},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9\r\n", 9},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9x\r\n", 5},
      {"POST / HTTP/1.1\r\nContent-Length: 1a\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length : 5\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n", 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(declared_content_length(c.head), c.length) << c.head;
}

TEST(HttpRequest, BodyLimitsPerFamily) {
  struct Case {
    std::string head;
    std::uint64_t length;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"POST /emulator/tap HTTP/1.1\r\n", 65536, ""},
      {"POST /emulator/tap HTTP/1.1\r\n", 65537, "Emulator request bodies cannot exceed 64 KiB"},
      {"POST /ide/debug/sessions HTTP/1.1\r\n", 65537, "IDE request bodies cannot exceed 64 KiB"},
      {"POST /computer/click HTTP/1.1\r\n", 6356992, ""},
      {"POST /computer/click HTTP/1.1\r\n", 6356993,
       "Computer-use request bodies cannot exceed 6 MiB plus 64 KiB"},
      {"POST /terminal-hooks/agent-event HTTP/1.1\r\n", 2097152, ""},
      {"POST /terminal-hooks/agent-event HTTP/1.1\r\n", 3 * 1048576,
       "Agent hook request bodies cannot exceed 2 MiB"},
      {"POST /terminal-hooks/other HTTP/1.1\r\n", 3 * 1048576, ""},
      {"POST /permission HTTP/1.1\r\n", 67108864, ""},
      {"POST /permission HTTP/1.1\r\n", 67108865, "Request bodies cannot exceed 64 MiB"},
  };
  for (const auto& c : cases) {
    auto refused = request_body_limit(c.head, c.length);
    if (c.refusal.empty()) {
      EXPECT_FALSE(refused) << c.head << c.length;
    } else {
      ASSERT_TRUE(refused) << c.head << c.length;
      EXPECT_EQ(refused->kind, ReadRequestError::Kind::TooLarge);
      EXPECT_EQ(refused->message, c.refusal);
    }
  }
}

TEST(HttpRequest, RequestLineNeedsExactlyThreeAsciiTokens) {
  auto line = parse_request_line("POST  /permission\tHTTP/1.1\r\nX: y\r\n");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->method, "POST");
  EXPECT_EQ(line->path, "/permission");
  EXPECT_FALSE(parse_request_line("POST /permission\r\n"));
  EXPECT_FALSE(parse_request_line("POST /a HTTP/1.1 extra\r\n"));
  EXPECT_EQ(parse_post_path("POST /x HTTP/1.1\r\n"), std::optional<std::string_view>("/x"));
  EXPECT_FALSE(parse_post_path("GET /x HTTP/1.1\r\n"));
  EXPECT_FALSE(parse_post_path("POST /x SPDY/3\r\n"));
}

TEST(HttpRequest, ReaderKeepsExactlyTheDeclaredBody) {
  RequestReader reader;
  auto progress = reader.feed("POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdEXTRA");
  auto* request = std::get_if<RawRequest>(&progress);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->head, "POST /x HTTP/1.1\r\nContent-Length: 4\r\n");
  EXPECT_EQ(request->body, "abcd");
}

TEST(HttpRequest, ReaderAsksOnlyForMissingBodyBytesAndReportsEarlyClose) {
  RequestReader reader;
  EXPECT_EQ(reader.wanted(), kReadChunk);
  auto progress = reader.feed("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  ASSERT_TRUE(std::holds_alternative<RequestReader::NeedMore>(progress));
  EXPECT_EQ(reader.wanted(), 7u);
  progress = reader.feed("");
  auto* error = std::get_if<ReadRequestError>(&progress);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ReadRequestError::Kind::Closed);
  EXPECT_EQ(error->message, "Body read error: connection closed before the declared length");
}

TEST(HttpRequest, HeadOfExactlyTheLimitIsAcceptedOneMoreIsNot) {
  auto make_head = [](std::size_t head_bytes) {
    std::string head = "GET /health HTTP/1.1\r\nX: ";
    head.append(head_bytes - head.size() - 2, 'a');
    head += "\r\n";
    return head;
  };
  for (std::size_t size : {kMaxHeadBytes, kMaxHeadBytes + 1}) {
    RequestReader reader;
    std::string bytes = make_head(size) + "\r\n";
    RequestReader::Progress progress;
    for (std::size_t at = 0; at < bytes.size(); at += kReadChunk) {
      progress = reader.feed(std::string_view(bytes).substr(at, kReadChunk));
      if (!std::holds_alternative<RequestReader::NeedMore>(progress)) break;
    }
    if (size == kMaxHeadBytes) {
      EXPECT_TRUE(std::holds_alternative<RawRequest>(progress));
    } else {
      auto* error = std::get_if<ReadRequestError>(&progress);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, "HTTP headers exceed 64 KiB");
    }
  }
}

TEST(HttpRequest, InvalidUtf8InTheHeadIsReplaced) {
  RequestReader reader;
  auto progress = reader.feed("GET /h\xff HTTP/1.1\r\n\r\n");
  auto* request = std::get_if<RawRequest>(&progress);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->head, "GET /h\xEF\xBF\xBD HTTP/1.1\r\n");
}

TEST(HttpRequest, HeaderValueLookup) {
  const std::string head = "POST /x HTTP/1.1\r\nX-Tavrin-Scope:  host \r\nx-tavrin-scope: second\r\n";
  EXPECT_EQ(header_value(head, "x-tavrin-scope"), std::optional<std::string_view>("host"));
  EXPECT_FALSE(header_value(head, "content-type"));
}

TEST(BearerToken, ReadsTheFirstQualifyingAuthorizationLine) {
  struct Case {
    std::string head;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nAUTHORIZATION:    BEARER AbC\r\n", "AbC"},
      {"POST / HTTP/1.1\r\nAuthorization : Bearer abc\r\n", std::nullopt},
      {"POST / HTTP/1.1\r\nAuthorization: Basic abc\r\nAuthorization: Bearer second\r\n", "second"},
      {"POST / HTTP/1.1\r\nAuthorization: Bearer first\r\nAuthorization: Bearer second\r\n", "first"},
      {"POST / HTTP/1.1\r\nAuthorization: Bearer\r\n", std::nullopt},
      {"POST / HTTP/1.1\nauthorization: bearer lf-only\n", "lf-only"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::sessions::launch::read_bearer_token(c.head), c.token) << c.head;
}

}  // namespace
}  // namespace tavrin::engine::mcp_http_server

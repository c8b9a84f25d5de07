#include "core/jsonrpc_transport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = JsonRpcTransportError::Kind;
using Framing = JsonRpcFraming;

TEST(JsonRpcFraming, FramesABodyForTheWire) {
  EXPECT_EQ(frame_jsonrpc(Framing::NewlineDelimited, "{}"), "{}\n");
  EXPECT_EQ(frame_jsonrpc(Framing::ContentLength, "{}"), "Content-Length: 2\r\n\r\n{}");
  // The length counts bytes, not characters.
  EXPECT_EQ(frame_jsonrpc(Framing::ContentLength, "\"ü\""), "Content-Length: 4\r\n\r\n\"ü\"");
}

// The decoder is fed `chunks` one read at a time and drained after each;
// at the end it is finished.
struct DecodeCase {
  std::string name;
  Framing framing;
  std::vector<std::string> chunks;
  std::vector<std::string> bodies;
  std::optional<Kind> error;              // from `next` while draining
  std::optional<std::string> last;        // what `finish` gives when it succeeds
  std::optional<Kind> finish_error = {};  // what `finish` fails with
};

TEST(JsonRpcDecoder, CutsStreamsIntoBodies) {
  const std::string header = "Content-Length: 7\r\n\r\n";
  const DecodeCase cases[] = {
      {"lines, several in one read",
       Framing::NewlineDelimited,
       {"{\"a\":1}\n{\"b\":2}\r\n\n"},
       {"{\"a\":1}", "{\"b\":2}", ""},
       {},
       {}},
      {"line split across reads",
       Framing::NewlineDelimited,
       {"{\"a\"", ":1", "}\r", "\n"},
       {"{\"a\":1}"},
       {},
       {}},
      {"unterminated last line", Framing::NewlineDelimited, {"one\ntw", "o\r"}, {"one"}, {}, "two\r"},
      {"counted, several in one read",
       Framing::ContentLength,
       {header + "{\"a\":1}" + header + "{\"b\":2}"},
       {"{\"a\":1}", "{\"b\":2}"},
       {},
       {}},
      {"counted, split inside header and body",
       Framing::ContentLength,
       {"Content-Len", "gth: 7\r", "\n\r", "\n{\"a\"", ":1}"},
       {"{\"a\":1}"},
       {},
       {}},
      {"other headers, any case, body with line breaks",
       Framing::ContentLength,
       {"content-type: application/vscode-jsonrpc\r\nCONTENT-LENGTH:  8 \r\n\r\n{\r\n\r\n\"\"}"},
       {"{\r\n\r\n\"\"}"},
       {},
       {}},
      {"empty body", Framing::ContentLength, {"Content-Length: 0\r\n\r\n"}, {""}, {}, {}},
      {"missing length",
       Framing::ContentLength,
       {"Content-Type: x\r\n\r\n{}"},
       {},
       Kind::BadHeader,
       {},
       Kind::BadHeader},
      {"length not a number",
       Framing::ContentLength,
       {"Content-Length: 1x\r\n\r\n{}"},
       {},
       Kind::BadHeader,
       {},
       Kind::BadHeader},
      {"negative length",
       Framing::ContentLength,
       {"Content-Length: -2\r\n\r\n{}"},
       {},
       Kind::BadHeader,
       {},
       Kind::BadHeader},
      {"header line without colon",
       Framing::ContentLength,
       {"Content-Length 2\r\n\r\n{}"},
       {},
       Kind::BadHeader,
       {},
       Kind::BadHeader},
      {"header without end",
       Framing::ContentLength,
       {std::string(kMaxJsonRpcHeaderBytes + 8, 'x')},
       {},
       Kind::BadHeader,
       {},
       Kind::BadHeader},
      {"good message, then a bad header",
       Framing::ContentLength,
       {header + "{\"a\":1}" + "Content-Length: z\r\n\r\n"},
       {"{\"a\":1}"},
       Kind::BadHeader,
       {},
       Kind::BadHeader},
      {"body cut short", Framing::ContentLength, {header + "{\"a\""}, {}, {}, {}, Kind::Truncated},
      {"header cut short", Framing::ContentLength, {"Content-Length: 7\r\n"}, {}, {}, {}, Kind::Truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonRpcDecoder decoder(c.framing);
    std::vector<std::string> bodies;
    std::optional<Kind> error;
    for (const auto& chunk : c.chunks) {
      decoder.feed(chunk);
      while (true) {
        auto body = decoder.next();
        if (!body) {
          error = body.error().kind;
          break;
        }
        if (!*body) break;
        bodies.push_back(std::move(**body));
      }
    }
    EXPECT_EQ(bodies, c.bodies);
    EXPECT_EQ(error, c.error);
    auto last = decoder.finish();
    if (c.finish_error) {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error().kind, *c.finish_error);
      // A broken stream stays broken.
      EXPECT_FALSE(decoder.next());
    } else {
      ASSERT_TRUE(last) << last.error().display();
      EXPECT_EQ(*last, c.last);
      EXPECT_EQ(decoder.finish().value(), std::nullopt);
    }
  }
}

TEST(JsonRpcDecoder, ErrorsNameTheFault) {
  auto first_error = [](std::string bytes) {
    JsonRpcDecoder decoder(Framing::ContentLength);
    decoder.feed(bytes);
    auto body = decoder.next();
    return body ? std::string("no error") : body.error().display();
  };
  EXPECT_EQ(first_error("Content-Type: x\r\n\r\n"), "missing Content-Length header");
  EXPECT_EQ(first_error("Content-Length: 12ab\r\n\r\n"), "invalid Content-Length header: 12ab");
  EXPECT_EQ(first_error("Content-Length: 99999999999999999999999\r\n\r\n"),
            "invalid Content-Length header: 99999999999999999999999");
  EXPECT_EQ(first_error("garbage\r\n\r\n"), "malformed header line: garbage");

  JsonRpcDecoder cut(Framing::ContentLength);
  cut.feed("Content-Length: 10\r\n\r\n{\"a\"");
  EXPECT_EQ(cut.next().value(), std::nullopt);
  EXPECT_EQ(cut.finish().error().display(), "stream ended after 4 of 10 body bytes");
}

// Two transports facing each other over two pipes, like an agent process
// and the engine.
class JsonRpcTransportTest : public ::testing::TestWithParam<Framing> {
 protected:
  static std::pair<OwnedFd, OwnedFd> make_pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {OwnedFd(ends[0]), OwnedFd(ends[1])};
  }

  void SetUp() override {
    auto [to_peer_read, to_peer_write] = make_pipe();
    auto [from_peer_read, from_peer_write] = make_pipe();
    ours_ =
        std::make_unique<JsonRpcTransport>(GetParam(), std::move(from_peer_read), std::move(to_peer_write));
    raw_ = std::move(from_peer_write);
    peer_ = std::make_unique<JsonRpcTransport>(GetParam(), std::move(to_peer_read), OwnedFd());
  }

  // Writes bytes as the peer, bypassing its framing.
  void write_raw(std::string_view bytes) { ASSERT_TRUE(raw_.write_all(bytes)); }

  std::unique_ptr<JsonRpcTransport> ours_;
  std::unique_ptr<JsonRpcTransport> peer_;
  OwnedFd raw_;
};

TEST_P(JsonRpcTransportTest, RequestsAndAnswersKeepIdsAndKinds) {
  ASSERT_TRUE(ours_->send_request("thread/start", 41, json{{"cwd", "/w"}}));
  ASSERT_TRUE(ours_->send_notification("initialized", json::object()));
  ASSERT_TRUE(ours_->send_response(json("req-1"), json{{"decision", "accept"}}));

  auto request = peer_->receive(1s);
  ASSERT_TRUE(request && *request);
  EXPECT_TRUE((*request)->is_request());
  EXPECT_EQ(**(*request)->id, 41);
  EXPECT_EQ((*request)->method, "thread/start");
  EXPECT_EQ(**(*request)->params, (json{{"cwd", "/w"}}));
  auto notification = peer_->receive_text(1s);
  ASSERT_TRUE(notification && *notification);
  EXPECT_EQ(**notification, R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  auto response = peer_->receive(1s);
  ASSERT_TRUE(response && *response);
  EXPECT_TRUE((*response)->is_response());
  EXPECT_EQ(**(*response)->id, "req-1");

  // Waiting for an answer drops what the peer asks or tells meanwhile.
  const auto frame = [](std::string body) { return frame_jsonrpc(GetParam(), body); };
  write_raw(frame(R"({"jsonrpc":"2.0","method":"turn/started","params":{}})") +
            frame(R"({"jsonrpc":"2.0","id":9,"method":"item/x/requestApproval"})") +
            frame(R"({"id":41,"jsonrpc":"2.0","result":{"thread":{"id":"t"}}})"));
  auto answer = ours_->receive_response(1s);
  ASSERT_TRUE(answer && *answer) << (answer ? "end of stream" : answer.error().display());
  EXPECT_EQ(**(*answer)->id, 41);
  EXPECT_EQ((*answer)->result->get()["thread"]["id"], "t");
}

TEST_P(JsonRpcTransportTest, AMessageSplitAcrossReadsWaitsForItsRest) {
  const std::string framed = frame_jsonrpc(GetParam(), R"({"id":1,"result":"done"})");
  write_raw(framed.substr(0, framed.size() / 2));
  auto early = ours_->receive(50ms);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, Kind::TimedOut);
  std::thread late([&] {
    std::this_thread::sleep_for(20ms);
    write_raw(framed.substr(framed.size() / 2));
  });
  auto message = ours_->receive(5s);
  late.join();
  ASSERT_TRUE(message && *message) << (message ? "end of stream" : message.error().display());
  EXPECT_EQ(**(*message)->result, "done");
}

TEST_P(JsonRpcTransportTest, MalformedInputIsAnErrorValue) {
  const auto frame = [](std::string body) { return frame_jsonrpc(GetParam(), body); };
  // Blank bodies carry nothing; invalid JSON is reported with the reader's text.
  write_raw(frame("  ") + frame("{\"id\":") + frame("[1]"));
  auto broken = ours_->receive(1s);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Kind::InvalidMessage);
  EXPECT_TRUE(broken.error().display().starts_with("[json.exception.parse_error.101]"))
      << broken.error().display();
  auto not_object = ours_->receive(1s);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().display(), "invalid type: sequence, expected struct JsonRpcIncoming");

  // The stream ends inside a message: a last line still counts, a counted
  // body cut short does not.
  write_raw(GetParam() == Framing::NewlineDelimited ? R"({"id":2,"result":1})"
                                                    : "Content-Length: 30\r\n\r\n{\"id\":2");
  raw_.reset();
  auto last = ours_->receive(1s);
  if (GetParam() == Framing::NewlineDelimited) {
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(**(*last)->result, 1);
    EXPECT_EQ(ours_->receive(1s).value(), std::nullopt);
  } else {
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().kind, Kind::Truncated);
  }
}

TEST_P(JsonRpcTransportTest, WritesAfterTheEndFailWithEpipe) {
  // The peer stops reading: no SIGPIPE, an error value.
  peer_.reset();
  auto unread = ours_->send_notification("x", json::object());
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().kind, Kind::Io);
  EXPECT_EQ(unread.error().os_error, EPIPE);
  ours_->close_output();
  auto closed = ours_->send_text("{}");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().os_error, EPIPE);
  EXPECT_EQ(closed.error().display(), os_error_text(EPIPE));
}

INSTANTIATE_TEST_SUITE_P(BothFramings, JsonRpcTransportTest,
                         ::testing::Values(Framing::NewlineDelimited, Framing::ContentLength),
                         [](const auto& info) {
                           return info.param == Framing::NewlineDelimited ? std::string("Lines")
                                                                          : std::string("ContentLength");
                         });

}  // namespace
}  // namespace tavrin::core

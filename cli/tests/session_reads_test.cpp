#include "cli/commands/session_reads.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/support/engine_fixture.hpp"

namespace tavrin::cli::commands {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::FakeEngine;
using testing::session_row;

const std::string kA = "1a2b3c4d-0000-4000-8000-00000000000a";
const std::string kB = "1a2b3c99-0000-4000-8000-00000000000b";
const std::string kC = "ffff0000-0000-4000-8000-00000000000c";

TEST(StatusRead, ReturnsDataOfAnyType) {
  EngineFixture f;
  auto client = f.client();
  auto id = *core::Uuid::parse(kA);
  f.engine.on("/assistant/sessions/status", FakeEngine::data("just text"));
  EXPECT_EQ(read_session_status(client, 5s, id, "h2").value(), "just text");
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/status").back().json(),
            (nlohmann::json{{"host_id", "h2"}, {"session_id", kA}}));
  f.engine.on("/assistant/sessions/status", FakeEngine::json(200, {{"status", "ready"}}));
  auto missing = read_session_status(client, 5s, id, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "runtime success response does not contain data");
}

TEST(ListRead, SendsTheFixedRequestAndKeepsOrder) {
  EngineFixture f;
  auto client = f.client();
  f.list({session_row(kB), session_row(kA)});
  auto rows = list_sessions(client, 5s);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].session_id, kB);
  EXPECT_TRUE((*rows)[0].working_directory.present);
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/list").back().body,
            R"({"limit":4294967295,"status":"all"})");
}

TEST(ListRead, IncompleteOrInconsistentListsFail) {
  auto without = [](nlohmann::json row, const char* key) {
    row.erase(key);
    return row;
  };
  struct Case {
    const char* name;
    nlohmann::json reply;
    std::string message;
  };
  const std::string update = "; update the running Tavrin runtime";
  const Case cases[] = {
      {"no data", {{"sessions", nlohmann::json::array()}}, "session list envelope is incomplete"},
      {"data null",
       {{"data", nullptr}},
       "session list envelope is incomplete (invalid type: null, expected struct RuntimeListData)" + update},
      {"truncated",
       {{"data", {{"sessions", {session_row(kA), session_row(kB)}}, {"total", 3}}}},
       "session list was truncated or inconsistent (reported 3, returned 2)" + update},
      {"missing name",
       {{"data", {{"sessions", {without(session_row(kA), "name")}}, {"total", 1}}}},
       "session list envelope is incomplete (missing field `name`)" + update},
      {"bad time", {{"data", {{"sessions", {session_row(kA, "yesterday")}}, {"total", 1}}}}, ""},
      {"negative total", {{"data", {{"sessions", nlohmann::json::array()}, {"total", -1}}}}, ""},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    auto client = f.client();
    f.engine.on("/assistant/sessions/list", FakeEngine::json(200, c.reply));
    auto rows = list_sessions(client, 5s);
    ASSERT_FALSE(rows) << c.name;
    EXPECT_EQ(rows.error().kind, RuntimeError::Kind::InvalidResponse) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(rows.error().text, c.message) << c.name;
    } else {
      EXPECT_TRUE(rows.error().text.starts_with("session list envelope is incomplete ("))
          << rows.error().text;
    }
  }
}

TEST(ListRead, OptionalKeysAndTheirPresence) {
  auto row = session_row(kA);
  for (auto key : {"archived", "kind", "created_at", "started_at", "agent_id"}) row.erase(key);
  row["extra"] = "ignored";
  auto decoded = decode_session_list({{"sessions", {row}}, {"total", 1}});
  ASSERT_TRUE(decoded) << decoded.error().display();
  const auto& r = decoded->first.at(0);
  EXPECT_FALSE(r.started_at.present);
  EXPECT_TRUE(r.completed_at.present);
  EXPECT_FALSE(r.completed_at.value);
  EXPECT_FALSE(r.archived);
  EXPECT_FALSE(r.kind);

  // The array form, in declaration order.
  nlohmann::json array_row = {kA,      "n",     "ready", nullptr,       "/w",   "2024-05-01T10:00:00+02:00",
                              nullptr, nullptr, true,    "interactive", nullptr};
  decoded = decode_session_list(nlohmann::json::array({nlohmann::json::array({array_row}), 1}));
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->first.at(0).archived, true);
  EXPECT_EQ(core::format_rfc3339_z(*decoded->first.at(0).created_at), "2024-05-01T08:00:00Z");
}

TEST(Resolve, FullUuidsNeedNoRequest) {
  EngineFixture f;
  auto client = f.client();
  for (std::string form :
       {std::string("  1A2B3C4D-0000-4000-8000-00000000000A "), "{" + kA + "}", "urn:uuid:" + kA}) {
    auto id = resolve_session_prefix(form, 30s, client, {});
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(id->to_string(), kA);
  }
  EXPECT_TRUE(f.engine.requests_to("/assistant/sessions/list").empty());
  auto nil = resolve_session_prefix("00000000-0000-0000-0000-000000000000", 30s, client, {});
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message, "session ID must not be nil");
  auto empty = resolve_session_prefix("  ", 30s, client, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "session ID prefix cannot be empty");
}

TEST(Resolve, PrefixesMatchCaseInsensitively) {
  EngineFixture f;
  auto client = f.client();
  f.list({session_row(kA), session_row(kB), session_row(kC)});
  struct Case {
    std::string reference;
    std::optional<std::string> id;
    std::string code;
    std::string message;
    int exit = 0;
  };
  const Case cases[] = {
      {" 1A2B3C ", {}, "usage", "Ambiguous ID prefix '1A2B3C': 2 sessions match. Use a longer prefix.", 2},
      {"1A2B3C4D", kA, "", ""},
      {"1a2b3c4d-0000", kA, "", ""},
      {"1a2b3c4d0000", {}, "not_found", "No session found matching '1a2b3c4d0000'.", 5},
      {"FFFF", kC, "", ""},
      {"ab", {}, "not_found", "No session found matching 'ab'.", 5},
  };
  for (const auto& c : cases) {
    auto id = resolve_session_prefix(c.reference, 30s, client, {});
    if (c.id) {
      ASSERT_TRUE(id) << c.reference << ": " << id.error().display();
      EXPECT_EQ(id->to_string(), *c.id);
    } else {
      ASSERT_FALSE(id) << c.reference;
      EXPECT_EQ(id.error().code, c.code);
      EXPECT_EQ(id.error().message, c.message);
      EXPECT_EQ(id.error().exit_class, c.exit);
    }
  }
}

TEST(Resolve, DuplicateAndMalformedRows) {
  EngineFixture f;
  auto client = f.client();
  f.list({session_row(kA), session_row(kA)});
  auto twice = resolve_session_prefix("1a2b", 30s, client, {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "Ambiguous ID prefix '1a2b': 2 sessions match. Use a longer prefix.");

  f.list(nlohmann::json::array({session_row("1a2b-not-a-uuid")}));
  auto bad = resolve_session_prefix("1a2b", 30s, client, {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("invalid returned session ID: ")) << bad.error().message;
  EXPECT_EQ(bad.error().exit_class, 2);
}

TEST(Resolve, RemoteReferencesMustBeFullUuids) {
  EngineFixture f;
  auto client = f.client();
  auto prefix = resolve_session_reference("1a2b", "remote-host", std::nullopt, client, {});
  ASSERT_FALSE(prefix);
  EXPECT_TRUE(prefix.error().message.starts_with("invalid remote session ID: "));
  auto nil =
      resolve_session_reference("00000000000000000000000000000000", "remote-host", std::nullopt, client, {});
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message, "remote session ID must not be nil");
  EXPECT_TRUE(f.engine.requests().size() == 1) << "only the health probe";

  auto spent =
      resolve_session_reference("1a2b", std::nullopt, std::chrono::steady_clock::now() - 1s, client, {});
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().message, "CLI deadline expired");
  EXPECT_EQ(spent.error().exit_class, 6);
}

TEST(Resolve, ASlowListTimesOutAsResolution) {
  EngineFixture f;
  auto client = f.client();
  auto slow = FakeEngine::data({{"sessions", nlohmann::json::array()}, {"total", 0}});
  slow.delay = 3s;
  f.engine.on("/assistant/sessions/list", slow);
  WaitProgress::Snapshot details;
  details.host_id = "h";
  auto id = resolve_session_prefix("1a2b", 100ms, client, details);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "CLI deadline expired during session ID resolution");
  EXPECT_EQ(id.error().details->get()["host_id"], "h");
}

TEST(EventsRequest, LeavesOutAbsentMembers) {
  SessionEventsRequest request{*core::Uuid::parse(kA)};
  EXPECT_EQ(encode_events_request(request).dump(), R"({"work_item_id":")" + kA + R"("})");
  request.before_offset = 10;
  request.limit = 500;
  EXPECT_EQ(encode_events_request(request).dump(),
            R"({"before_offset":10,"limit":500,"work_item_id":")" + kA + R"("})");
}

}  // namespace
}  // namespace tavrin::cli::commands

#include "cli/commands/session_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/support/engine_fixture.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::EngineFixture;
using testing::FakeEngine;
using testing::session_row;

const std::string kA = "aaaaaaaa-0000-4000-8000-00000000000a";
const std::string kB = "bbbbbbbb-0000-4000-8000-00000000000b";
const std::string kC = "cccccccc-0000-4000-8000-00000000000c";

Result<CommandOutput, CliError> list(EngineFixture& f, const nlohmann::json& rows,
                                     SessionListArgs args = {}) {
  f.list(rows);
  return run_session_list(args, f.context);
}

TEST(SessionList, RefusedOptionsAndArgumentsFailBeforeContact) {
  testing::TempDir root;
  struct Case {
    SessionListArgs args;
    std::string message;
  };
  const Case cases[] = {
      {{.on = "bad value"}, "session list is local-only and does not accept --on"},
      {{.wait = true}, "session list does not support --wait or --timeout"},
      {{.timeout = 5}, "session list does not support --wait or --timeout"},
      {{.format = "yaml"}, "Unknown format 'yaml'. Use 'text' or 'json'."},
      {{.status = "Running"},
       "Unknown status 'Running'. Valid values: running, stopped, completed, failed, ready, waiting, paused, "
       "interrupted."},
  };
  for (const auto& c : cases) {
    auto context = CommandContext::begin(root.str());
    auto out = run_session_list(c.args, context);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().exit_class, 2);
  }
}

TEST(SessionList, TableNewestFirst) {
  EngineFixture f;
  auto automated = session_row(kC, "2024-05-01T11:00:00Z", "completed", "Nightly report");
  automated.erase("agent_id");
  automated["kind"] = "automated";
  automated["workflow_name"] = "a-very-long-workflow-name";
  auto out = list(
      f, {session_row(kA, "2024-05-01T10:00:00Z", "running", "exactly-twenty-four-byte"),
          session_row(kB, "2024-05-01T12:00:00.5+02:00", "ready", "a-name-of-twenty-five-byt"), automated});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(
      out->text,
      "\n"
      "  ID          NAME                      STATUS        KIND            AGENT             CREATED\n"
      "  ----------  ------------------------  ------------  --------------  ----------------  "
      "-------------------\n"
      "  cccccccc    Nightly report            completed     automated       a-very-long-w...  2024-05-01 "
      "11:00\n"
      "  bbbbbbbb    a-name-of-twenty-five...  ready         interactive     claude-code       2024-05-01 "
      "10:00\n"
      "  aaaaaaaa    exactly-twenty-four-byte  running       interactive     claude-code       2024-05-01 "
      "10:00\n"
      "\n"
      "  3 session(s) total\n"
      "\n");
}

TEST(SessionList, JsonFormatAndValue) {
  EngineFixture f;
  auto row = session_row("AAAAAAAA-0000-4000-8000-00000000000A", "2024-05-01T10:00:00.120Z");
  row["working_directory"] = "";
  row["started_at"] = "2024-05-01T10:00:01Z";
  auto out = list(f, nlohmann::json::array({row}), {.format = "JSON"});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text,
            "{\n"
            "  \"sessions\": [\n"
            "    {\n"
            "      \"id\": \"aaaaaaaa-0000-4000-8000-00000000000a\",\n"
            "      \"name\": \"Session\",\n"
            "      \"status\": \"running\",\n"
            "      \"agent\": \"claude-code\",\n"
            "      \"working_directory\": null,\n"
            "      \"created_at\": \"2024-05-01T10:00:00.120Z\",\n"
            "      \"started_at\": \"2024-05-01T10:00:01Z\",\n"
            "      \"kind\": \"interactive\"\n"
            "    }\n"
            "  ],\n"
            "  \"total\": 1\n"
            "}");
  EXPECT_EQ(out->value.get()["sessions"][0]["id"], kA);
  EXPECT_FALSE(out->value.get()["sessions"][0].contains("completed_at"));
}

TEST(SessionList, ArchivedAndFilteredRowsAreDropped) {
  EngineFixture f;
  auto archived = session_row(kA);
  archived["archived"] = true;
  auto out = list(f, {archived, session_row(kB, "2024-05-01T10:00:00Z", "ready")}, {.status = "running"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "No sessions found.\n");
  EXPECT_EQ(out->value.get(), (nlohmann::json{{"sessions", nlohmann::json::array()}, {"total", 0}}));
  out =
      list(f, {archived, session_row(kB, "2024-05-01T10:00:00Z", "interrupted")}, {.status = "interrupted"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->value.get()["total"], 1);
}

TEST(SessionList, EveryRowIsChecked) {
  auto with = [](const std::string& key, nlohmann::json value) {
    auto row = session_row(kA);
    row[key] = std::move(value);
    return row;
  };
  auto without = [](const std::string& key) {
    auto row = session_row(kA);
    row.erase(key);
    return row;
  };
  auto automated_without_workflow = with("kind", "automated");
  const std::string update = "; update the running Tavrin runtime";
  struct Case {
    nlohmann::json row;
    std::string message;
  };
  const Case cases[] = {
      {with("status", "op-secret-state"), "session list contains unknown status '[REDACTED]-state'"},
      {without("archived"), "session list lacks archived state" + update},
      {without("kind"), "session list lacks kind" + update},
      {with("created_at", nullptr), "session list lacks created_at" + update},
      {without("working_directory"), "session list lacks working_directory" + update},
      {without("started_at"), "session list lacks started_at" + update},
      {without("completed_at"), "session list lacks completed_at" + update},
      {with("kind", "robot"), "session list contains unknown kind 'robot'"},
      {automated_without_workflow, "automated session lacks workflow_name" + update},
      {without("agent_id"), "interactive session lacks agent_id" + update},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    // The faulty row is archived: checks come before selection.
    auto row = c.row;
    if (row.contains("archived")) row["archived"] = true;
    auto out = list(f, {session_row(kB), row});
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().code, "invalid_response");
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().exit_class, 1);
  }
  EngineFixture f;
  auto bad_id = list(f, nlohmann::json::array({session_row("nope")}));
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().message.starts_with("session list contains invalid session_id ("))
      << bad_id.error().message;
}

TEST(SessionList, NoEngine) {
  testing::TempDir root;
  auto context = CommandContext::begin(root.str());
  auto out = run_session_list({}, context);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "runtime_not_running");
  EXPECT_EQ(out.error().exit_class, 3);
}

}  // namespace
}  // namespace tavrin::cli::commands

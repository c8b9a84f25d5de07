#include "engine/cloud/cloud_dispatch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/presentation/presentation_profile.hpp"
#include "engine/testing/fake_relay.hpp"

namespace tavrin::engine::cloud {
namespace {

using engine::testing::FakeRelay;
using nlohmann::json;

const core::Uuid kProject = *core::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

core::WorkItemFull session_item(core::WorkItemStatus status = core::WorkItemStatus::Running) {
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.name = "Fix login";
  item.status = status;
  item.project_id = kProject;
  item.working_directory = "/repo";
  item.branch = "fix/login";
  item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}};
  return item;
}

json row(std::string_view type, std::optional<json> sequence = 7) {
  json value = {
      {"id", "row-1"}, {"timestamp", "2024-05-06T07:08:09Z"}, {"type", type}, {"content", {{"text", "hi"}}}};
  if (sequence) value["sequence"] = *sequence;
  return value;
}

class CloudDispatchTest : public ::testing::Test {
 protected:
  CloudDispatchTest() {
    link_->relay_mode = true;
    link_->connection = relay_.connection();
    encryption_->unlock(FakeRelay::cipher());
  }

  void cache(const core::WorkItemFull& item) {
    std::unique_lock lock(cache_->mutex);
    cache_->put(item);
  }

  Result<void, CloudDispatchError> send(EngineEvent event,
                                        std::optional<std::uint64_t> generation = std::nullopt) {
    return dispatch_to_cloud(CloudDispatchInputs{std::move(event), generation, project_name_, link_,
                                                 encryption_, stream_modes_, pushable_, cache_});
  }

  void set_mode(const core::Uuid& id, bool full, bool summary) {
    std::unique_lock lock(stream_modes_->mutex);
    stream_modes_->modes[id.to_string()] = SessionStreamMode{3, full, summary};
  }

  FakeRelay relay_;
  std::shared_ptr<CloudLinkState> link_ = std::make_shared<CloudLinkState>();
  std::shared_ptr<EncryptionManager> encryption_ = std::make_shared<EncryptionManager>();
  std::shared_ptr<StreamModeTable> stream_modes_ = std::make_shared<StreamModeTable>();
  std::shared_ptr<PushableWorkItems> pushable_;
  engine::work_items::SharedWorkItemCache cache_ = std::make_shared<engine::work_items::WorkItemCache>();
  std::optional<std::string> project_name_;
};

TEST_F(CloudDispatchTest, RowsOfSessionsOutsideTheCacheAreNotSentInEitherProtocol) {
  const core::Uuid stranger = core::Uuid::new_v4();
  for (bool relay_mode : {true, false}) {
    link_->relay_mode = relay_mode;
    ASSERT_TRUE(send(SessionEvent{SessionEventKind::Message, stranger, row("assistant")}));
  }
  EXPECT_TRUE(relay_.frames().empty());
  EXPECT_TRUE(relay_.messages().empty());
}

TEST_F(CloudDispatchTest, ArchivedItemsSendOnlyTheRemovalFrame) {
  core::WorkItemFull archived = session_item();
  archived.archived = true;
  ASSERT_TRUE(send(WorkItemUpdated{archived}));
  EXPECT_TRUE(relay_.frames().empty());

  ASSERT_TRUE(send(WorkItemArchived{archived.id}));
  EXPECT_EQ(relay_.frames(), std::vector<std::string>{R"({"type":"session_removed","session_id":")" +
                                                      archived.id.to_string() + R"("})"});

  link_->relay_mode = false;
  ASSERT_TRUE(send(WorkItemArchived{archived.id}));
  EXPECT_TRUE(relay_.frames().empty());
  EXPECT_TRUE(relay_.messages().empty());
}

TEST_F(CloudDispatchTest, PushableSetFiltersAllButPromptRows) {
  core::WorkItemFull item = session_item();
  cache(item);
  pushable_ = std::make_shared<PushableWorkItems>();
  ASSERT_TRUE(send(SessionEvent{SessionEventKind::Message, item.id, row("assistant")}));
  EXPECT_TRUE(relay_.frames().empty());
  ASSERT_TRUE(send(SessionEvent{SessionEventKind::Message, item.id, row("prompt_pending")}));
  auto frames = relay_.json_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["event_type"], "prompt_pending");

  pushable_->ids.insert(item.id.to_string());
  ASSERT_TRUE(send(SessionEvent{SessionEventKind::Message, item.id, row("assistant")}));
  EXPECT_EQ(relay_.frames().size(), 1u);
}

TEST_F(CloudDispatchTest, StreamModesChooseSummaryFullOrBoth) {
  core::WorkItemFull item = session_item();
  cache(item);
  json long_thinking = row("thinking");
  long_thinking["content"] = {{"text", std::string(5000, 'x')}};

  struct Case {
    std::optional<std::pair<bool, bool>> mode;  // full, summary
    std::vector<int> profile_versions;
  };
  const Case cases[] = {{std::pair{true, true}, {2, 1}}, {std::pair{false, true}, {2}}, {std::nullopt, {1}}};
  for (const Case& c : cases) {
    if (c.mode) set_mode(item.id, c.mode->first, c.mode->second);
    ASSERT_TRUE(send(SessionEvent{SessionEventKind::Message, item.id, long_thinking}, 4));
    auto frames = relay_.json_frames();
    ASSERT_EQ(frames.size(), c.profile_versions.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const json& frame = frames[i];
      EXPECT_EQ(frame["profile_version"], c.profile_versions[i]);
      EXPECT_EQ(frame["type"], "event_envelope");
      EXPECT_EQ(frame["session_id"], item.id.to_string());
      EXPECT_EQ(frame["sequence"], 7);
      EXPECT_EQ(frame["event_type"], "message");
      EXPECT_EQ(frame["encrypted"], true);
      EXPECT_EQ(frame["context_generation"], 4);
      const json content = json::parse(FakeRelay::open(frame["content"].get<std::string>()));
      if (c.profile_versions[i] == 2) {
        EXPECT_EQ(content["metadata"]["presentation_profile"], 2) << content.dump();
        EXPECT_EQ(content, presentation::summarize_row_value(long_thinking));
      } else {
        EXPECT_EQ(content, row_relay_form(long_thinking));
        EXPECT_EQ(content["content"]["text_original_bytes"], 5000) << content.dump();
      }
    }
    std::unique_lock lock(stream_modes_->mutex);
    stream_modes_->modes.clear();
  }
}

TEST_F(CloudDispatchTest, RowTypesChooseTheEventTypeAndSequencesDefaultToZero) {
  core::WorkItemFull item = session_item();
  cache(item);
  struct Case {
    SessionEventKind kind;
    json row;
    std::string_view event_type;
    std::uint64_t sequence;
  };
  const Case cases[] = {
      {SessionEventKind::MessageUpdated, row("permission"), "permission_updated", 7},
      {SessionEventKind::MessageUpdated, row("question"), "question_updated", 7},
      {SessionEventKind::Message, row("question"), "question", 7},
      {SessionEventKind::MessageUpdated, row("prompt_resolved"), "prompt_resolved", 7},
      {SessionEventKind::MessageUpdated, row("tool_use"), "message_updated", 7},
      {SessionEventKind::Message, row("assistant", std::nullopt), "message", 0},
      {SessionEventKind::Message, row("assistant", -3), "message", 0},
      {SessionEventKind::Message, row("assistant", 2.5), "message", 0},
      {SessionEventKind::MessageStreamingCloud, {{"delta", "x"}, {"sequence", 9}}, "streaming_delta", 0},
      {SessionEventKind::ToolProgress, {{"tool_id", "t"}}, "tool_progress", 0},
      {SessionEventKind::ContextUsageUpdated, {{"used", 10}}, "context_usage_updated", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(send(SessionEvent{c.kind, item.id, c.row}));
    auto frames = relay_.json_frames();
    ASSERT_EQ(frames.size(), 1u) << c.event_type;
    EXPECT_EQ(frames[0]["event_type"], c.event_type);
    EXPECT_EQ(frames[0]["sequence"], c.sequence) << c.row.dump();
    const bool row_kind = c.kind == SessionEventKind::Message || c.kind == SessionEventKind::MessageUpdated;
    EXPECT_EQ(frames[0].contains("profile_version"), row_kind);
    if (!row_kind) {
      EXPECT_EQ(json::parse(FakeRelay::open(frames[0]["content"].get<std::string>())), c.row);
    }
  }
}

TEST_F(CloudDispatchTest, WorkItemUpdatesCarrySealedMetadataThenAStatusNotice) {
  core::WorkItemFull item = session_item(core::WorkItemStatus::Waiting);
  item.started_at = *core::parse_rfc3339("2024-05-06T07:08:09Z");
  item.permission_mode = "plan";
  item.agent()->harness_state.metadata["delegation_status"] = json("awaiting_parent");
  project_name_ = "Website";
  ASSERT_TRUE(send(WorkItemUpdated{item}, 2));
  auto frames = relay_.json_frames();
  ASSERT_EQ(frames.size(), 2u);
  const json& envelope = frames[0];
  EXPECT_EQ(envelope["event_type"], "work_item_update");
  EXPECT_EQ(envelope["sequence"], 0);
  EXPECT_EQ(envelope["project_id"], kProject.to_string());
  EXPECT_EQ(envelope["context_generation"], 2);
  EXPECT_FALSE(envelope.contains("profile_version"));
  EXPECT_EQ(FakeRelay::open(envelope["content"].get<std::string>()), item.write_json());
  EXPECT_EQ(FakeRelay::open(envelope["session_encrypted_data"].get<std::string>()),
            R"({"delegation_status":"awaiting_parent","name":"Fix login","agent_id":"claude-code",)"
            R"("branch":"fix/login","project_name":"Website","started_at":"2024-05-06T07:08:09+00:00",)"
            R"("working_directory":"/repo","permission_mode":"plan"})");
  EXPECT_TRUE(envelope["session_nonce"].is_string());
  EXPECT_EQ(frames[1],
            (json{{"type", "status_change"}, {"session_id", item.id.to_string()}, {"status", "waiting"}}));
}

TEST_F(CloudDispatchTest, ChildStatusIsHeldWhileItsParentRunsHere) {
  core::WorkItemFull parent = session_item(core::WorkItemStatus::Running);
  core::WorkItemFull child = session_item(core::WorkItemStatus::Failed);
  child.subagent_of = parent.id;
  cache(parent);
  cache(child);
  ASSERT_TRUE(send(WorkItemUpdated{child}));
  auto frames = relay_.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], R"({"type":"status_change","session_id":")" + child.id.to_string() +
                           R"(","status":"failed","push":"hold"})");

  parent.status = core::WorkItemStatus::Completed;
  cache(parent);
  ASSERT_TRUE(send(WorkItemUpdated{child}));
  EXPECT_FALSE(relay_.json_frames()[1].contains("push"));

  // A child whose parent lives on another host is not held here.
  core::WorkItemFull remote_child = session_item(core::WorkItemStatus::Completed);
  remote_child.agent()->harness_state.metadata["parent_work_item_id"] = json(parent.id.to_string());
  remote_child.agent()->harness_state.metadata["parent_host_id"] = json("host-2");
  parent.status = core::WorkItemStatus::Waiting;
  cache(parent);
  ASSERT_TRUE(send(WorkItemUpdated{remote_child}));
  EXPECT_FALSE(relay_.json_frames()[1].contains("push"));
  remote_child.agent()->harness_state.metadata.erase("parent_host_id");
  ASSERT_TRUE(send(WorkItemUpdated{remote_child}));
  EXPECT_EQ(relay_.json_frames()[1]["push"], "hold");
}

TEST_F(CloudDispatchTest, ChannelMessagesGoUnderTheAssistantsSessionId) {
  const json message = {{"id", "m-1"}, {"role", "assistant"}, {"sequence", 12}, {"text", "done"}};
  ASSERT_TRUE(send(AssistantChannelMessage{"A", message}));
  auto frames = relay_.json_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["session_id"], "assistant:A");
  EXPECT_EQ(frames[0]["event_type"], "assistant_channel");
  EXPECT_EQ(frames[0]["sequence"], 12);
  EXPECT_EQ(frames[0]["message_id"], "m-1");
  EXPECT_EQ(frames[0]["sender_type"], "assistant");

  ASSERT_TRUE(
      send(AssistantChannelMessage{"A", json{{"sender_type", "user"}, {"role", "assistant"}, {"id", 5}}}));
  frames = relay_.json_frames();
  EXPECT_EQ(frames[0]["sender_type"], "user");
  EXPECT_FALSE(frames[0].contains("message_id"));
}

TEST_F(CloudDispatchTest, OtherAssistantEventsGoUnencrypted) {
  ASSERT_TRUE(send(AssistantUpdated{json{{"id", "a-7"}, {"name", "Ada"}}}, 3));
  ASSERT_TRUE(send(AssistantDeleted{"a-8"}));
  auto frames = relay_.json_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["session_id"], "a-7");
  EXPECT_EQ(frames[0]["encrypted"], false);
  EXPECT_EQ(frames[0]["event_type"], "assistant_update");
  EXPECT_EQ(frames[0]["context_generation"], 3);
  EXPECT_EQ(frames[0]["content"], R"({"event":"updated","assistant":{"id":"a-7","name":"Ada"}})");
  EXPECT_FALSE(frames[0].contains("nonce"));
  EXPECT_EQ(frames[1]["session_id"], "a-8");
}

TEST_F(CloudDispatchTest, RelayModeNeedsEncryptionAndStreamModesButRemovalDoesNot) {
  core::WorkItemFull item = session_item();
  cache(item);
  encryption_.reset();
  ASSERT_TRUE(send(WorkItemArchived{item.id}));
  EXPECT_EQ(relay_.frames().size(), 1u);
  auto refused = send(SessionEvent{SessionEventKind::Message, item.id, row("assistant")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Cloud connection unavailable");

  encryption_ = std::make_shared<EncryptionManager>();
  stream_modes_.reset();
  EXPECT_EQ(send(WorkItemUpdated{item}).error().kind(), CloudDispatchError::Kind::Unavailable);
  EXPECT_TRUE(relay_.frames().empty());
}

TEST_F(CloudDispatchTest, WorkflowAndOtherUnsentEventsSucceedSilently) {
  core::WorkItemFull item = session_item();
  cache(item);
  for (bool relay_mode : {true, false}) {
    link_->relay_mode = relay_mode;
    ASSERT_TRUE(send(WorkflowStepStarted{core::Uuid::new_v4(), {}}));
    ASSERT_TRUE(send(SessionEvent{SessionEventKind::MessageStreaming, item.id, row("assistant")}));
    ASSERT_TRUE(send(WorkItemCreated{item}));
  }
  EXPECT_TRUE(relay_.frames().empty());
  EXPECT_TRUE(relay_.messages().empty());
}

TEST_F(CloudDispatchTest, OlderProtocolSendsWorkItemsAndRowsAsMessages) {
  link_->relay_mode = false;
  core::WorkItemFull item = session_item();
  cache(item);
  ASSERT_TRUE(send(WorkItemUpdated{item}));
  ASSERT_TRUE(send(SessionEvent{SessionEventKind::MessageUpdated, item.id, row("assistant")}));
  ASSERT_TRUE(send(SessionEvent{SessionEventKind::ToolProgress, item.id, row("assistant")}));
  auto messages = relay_.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["type"], "work_item_update");
  EXPECT_EQ(messages[0]["workItemId"], item.id.to_string());
  EXPECT_EQ(messages[0]["workItem"], item.serialize());
  EXPECT_EQ(messages[0]["machineId"], "local");
  EXPECT_TRUE(core::parse_rfc3339(messages[0]["timestamp"].get<std::string>()));
  EXPECT_EQ(messages[1]["type"], "live_feed_message");
  EXPECT_EQ(messages[1]["message"], row("assistant"));
  EXPECT_TRUE(relay_.frames().empty());
}

TEST_F(CloudDispatchTest, OlderProtocolMessageFieldOrder) {
  EXPECT_EQ(
      to_json(LiveFeedMessage{"w", json{{"b", 1}, {"a", 2}}, "local", "t"}),
      R"({"type":"live_feed_message","workItemId":"w","message":{"a":2,"b":1},"machineId":"local","timestamp":"t"})");
}

TEST_F(CloudDispatchTest, ALockedManagerFailsClosedAndWarnsOnceInTenSeconds) {
  core::WorkItemFull item = session_item();
  cache(item);
  encryption_->lock();
  log::ScopedCapture capture;
  for (int i = 0; i < 3; ++i) {
    auto dropped = send(SessionEvent{SessionEventKind::Message, item.id, row("assistant")});
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().display(),
              "Serialization failed: encryption manager locked; dropping message envelope (fail closed)");
  }
  EXPECT_TRUE(relay_.frames().empty());
  std::size_t warnings = 0;
  for (const auto& line : capture.lines()) {
    if (line.target == "tavrin_engine::cloud::envelope") ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(
      capture.contains(log::Level::Warn,
                       "encryption manager locked: dropped 1 outbound envelope(s) since the last warning "
                       "(latest: message for session " +
                           item.id.to_string() + ")"));
}

TEST_F(CloudDispatchTest, FailedSendsAreEmitFailuresAndStopTheFullForm) {
  core::WorkItemFull item = session_item();
  cache(item);
  set_mode(item.id, true, true);
  relay_.disconnect();
  auto failed = send(SessionEvent{SessionEventKind::Message, item.id, row("assistant")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Failed to emit event: No raw sender available (not connected)");

  link_->relay_mode = false;
  EXPECT_EQ(send(WorkItemUpdated{item}).error().display(),
            "Failed to emit event: Failed to send message: channel closed");
}

TEST(EncryptionManager, SealsOnlyWhileUnlockedWithACipher) {
  EncryptionManager manager;
  EXPECT_EQ(manager.encrypt("x").error(), "Encryption manager is locked");
  manager.unlock_for_key();
  EXPECT_FALSE(manager.encrypt("x"));
  manager.unlock(FakeRelay::cipher());
  EXPECT_EQ(manager.encrypt("x")->ciphertext, "sealed:x");
  manager.lock();
  EXPECT_TRUE(manager.is_locked());
  EXPECT_EQ(manager.encrypt("x").error(), "Encryption manager is locked");
}

TEST(RelayConnection, SendsNeedAttachedSendersAndResetDropsThem) {
  FakeRelay relay;
  auto& connection = relay.connection()->connection;
  ASSERT_TRUE(connection.send_raw("one"));
  EXPECT_EQ(relay.frames(), std::vector<std::string>{"one"});
  connection.reset_state();
  EXPECT_FALSE(connection.connected());
  EXPECT_EQ(connection.send_raw("two").error(), "No raw sender available (not connected)");
  EXPECT_EQ(connection.send_message(LiveFeedMessage{}).error(), "Failed to send message: not connected");
}

}  // namespace
}  // namespace tavrin::engine::cloud

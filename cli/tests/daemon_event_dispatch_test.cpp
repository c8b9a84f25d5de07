// The daemon's host sink as the start-up builds it: the relay push sink, then
// the logging sink. A push the relay link refuses ends the event before its
// log line; what the relay filter drops is still logged.

#include <gtest/gtest.h>

#include "cli/daemon/daemon_sinks.hpp"
#include "core/channel.hpp"
#include "core/log.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/dispatchers/composite_sink.hpp"
#include "engine/dispatchers/logging_sink.hpp"

namespace tavrin::cli::daemon {
namespace {

class InfoLog {
 public:
  InfoLog() { (void)log::init({"info", false, std::nullopt}); }
  ~InfoLog() { (void)log::init({"warn", false, std::nullopt}); }
};

struct DaemonHostSink {
  std::shared_ptr<engine::cloud::SharedRelayConnection> relay =
      std::make_shared<engine::cloud::SharedRelayConnection>("cli");
  std::shared_ptr<engine::cloud::CloudLinkState> link = [this] {
    auto state = std::make_shared<engine::cloud::CloudLinkState>();
    state->connection = relay;
    return state;
  }();
  engine::dispatchers::CompositeSink sink{{std::make_shared<DaemonRelayEventSink>(link, nullptr, nullptr),
                                           std::make_shared<engine::dispatchers::LoggingSink>()}};
};

engine::EngineEvent updated(const core::Uuid& id) {
  core::WorkItemFull item;
  item.id = id;
  item.kind = core::InteractiveKind{};
  return engine::WorkItemUpdated{item};
}

TEST(DaemonEventDispatch, ARefusedPushLeavesNoLineAndFilteredEventsAreStillLogged) {
  InfoLog info;
  DaemonHostSink daemon;
  const auto id = core::Uuid::new_v4();
  {
    // Connected, but the link's writer is gone: every send is refused.
    auto [raw_sender, raw] = core::channel<std::string>(16);
    auto [message_sender, messages] = core::channel<engine::cloud::CloudOutgoingMessage>(16);
    daemon.relay->connection.attach_senders(raw_sender, message_sender);
  }
  daemon.relay->connection.set_connected(true);

  log::ScopedCapture capture;
  EXPECT_FALSE(daemon.sink.emit(updated(id)));
  EXPECT_EQ(capture.lines().size(), 0u);
  ASSERT_TRUE(daemon.sink.emit(engine::WorkItemCreated{core::WorkItemFull{}}));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].message.starts_with("dispatching event event=work_item_created"));
  EXPECT_FALSE(daemon.sink.accepts(engine::WorkItemCreated{core::WorkItemFull{}}));
  EXPECT_TRUE(daemon.sink.accepts(updated(id)));
}

TEST(DaemonEventDispatch, AnAcceptedEventIsOnTheLinkWhenItsLineIsWritten) {
  InfoLog info;
  DaemonHostSink daemon;
  auto [raw_sender, raw] = core::channel<std::string>(16);
  auto [message_sender, messages] = core::channel<engine::cloud::CloudOutgoingMessage>(16);
  daemon.relay->connection.attach_senders(raw_sender, message_sender);
  daemon.relay->connection.set_connected(true);

  const auto id = core::Uuid::new_v4();
  bool sent_before_line = false;
  log::set_capture([&](log::Level, std::string_view target, std::string_view) {
    if (target == engine::dispatchers::kDispatchTarget)
      sent_before_line = raw.try_recv() || messages.try_recv();
  });
  EXPECT_TRUE(daemon.sink.emit(updated(id)));
  log::set_capture({});
  EXPECT_TRUE(sent_before_line);
}

}  // namespace
}  // namespace tavrin::cli::daemon

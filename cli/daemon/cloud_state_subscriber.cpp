#include "cli/daemon/cloud_state_subscriber.hpp"

#include <nlohmann/json.hpp>

#include "core/async.hpp"
#include "core/json_value.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/host/telemetry_client.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon";
namespace cloud = engine::cloud;

std::string json_text(const core::JsonValue& value) {
  return core::dump_json(value.get());
}

std::string_view agent_status_name(engine::terminal::AgentStatus status) {
  using engine::terminal::AgentStatus;
  switch (status) {
    case AgentStatus::Running:
      return "Running";
    case AgentStatus::Waiting:
      return "Waiting";
    case AgentStatus::Completed:
      return "Completed";
    case AgentStatus::Interrupted:
      return "Interrupted";
    case AgentStatus::Idle:
      return "Idle";
  }
  return "Idle";
}

std::string_view activity_text(engine::AssistantActivity activity) {
  using engine::AssistantActivity;
  switch (activity) {
    case AssistantActivity::Idle:
      return "Idle";
    case AssistantActivity::Running:
      return "Running";
    case AssistantActivity::Active:
      return "Active";
    case AssistantActivity::Waiting:
      return "Waiting";
    case AssistantActivity::Error:
      return "Error";
  }
  return "Idle";
}

struct EventLogger {
  void operator()(const cloud::ConnectionState& e) const {
    log::info(kTarget, "Cloud connection state changed state={}", e.state);
  }
  void operator()(const cloud::HostRevoked& e) const {
    log::error(kTarget,
               "Host revoked by relay — credentials cleared, daemon cannot continue without re-activation "
               "reason={}",
               e.reason);
  }
  void operator()(const cloud::CoolingOff& e) const {
    log::warn(kTarget,
              "Relay rate-limit cool-off applied — reconnect will sleep until the deadline "
              "cooling_off_until_ms={} consecutive_429s={}",
              e.cooling_off_until_ms, e.consecutive_429s);
  }
  void operator()(const cloud::HostAvatarUpdated& e) const {
    log::debug(kTarget, "Host avatar updated host_id={} avatar_color={} avatar_initials={} avatar_icon={}",
               e.host_id, core::optional_text(e.avatar_color), core::optional_text(e.avatar_initials),
               core::optional_text(e.avatar_icon));
  }
  void operator()(const cloud::HostLabelUpdated& e) const {
    log::debug(kTarget, "Host label updated host_id={} label={}", e.host_id, e.label);
  }
  void operator()(const cloud::OrgTagsUpdated&) const { log::debug(kTarget, "Org tags cache refreshed"); }
  void operator()(const cloud::PresenceUpdate& e) const {
    log::debug(kTarget, "Presence update payload={}", json_text(e.payload));
  }
  void operator()(const cloud::PresenceSnapshot& e) const {
    log::info(kTarget, "Presence snapshot received device_count={}", e.devices.size());
  }
  void operator()(const cloud::SessionSettingsChanged& e) const {
    log::info(kTarget, "Session settings changed via relay work_item_id={}", e.session_id);
  }
  void operator()(const cloud::GitStatusChanged& e) const {
    log::debug(kTarget, "Git status changed work_item_id={}", e.id);
  }
  void operator()(const cloud::PortsUpdated&) const {}
  void operator()(const cloud::WorkItemCreated&) const { log::info(kTarget, "Work item created via relay"); }
  void operator()(const cloud::TerminalCreated& e) const {
    log::info(kTarget, "Terminal created payload={}", json_text(e.payload));
  }
  void operator()(const cloud::TerminalAgentStatus& e) const {
    log::debug(kTarget, "Terminal agent status terminal={} agent={} status={} removed={}", e.row.terminal_id,
               e.row.agent_id, agent_status_name(e.row.status), e.row.removed);
  }
  void operator()(const cloud::TerminalResized& e) const {
    log::debug(kTarget, "Terminal resized project={} terminal={} cols={} rows={}", e.project_id,
               e.terminal_id, e.cols, e.rows);
  }
  void operator()(const cloud::TerminalExited& e) const {
    log::debug(kTarget, "Terminal exited project={} terminal={} exit_code={}", e.project_id, e.terminal_id,
               e.exit_code ? fmt::format("Some({})", *e.exit_code) : std::string("None"));
  }
  void operator()(const cloud::TerminalCleared& e) const {
    log::debug(kTarget, "Terminal cleared project={} terminal={} seq={}", e.project_id, e.terminal_id, e.seq);
  }
  void operator()(const cloud::TerminalDimensionOwner& e) const {
    log::debug(kTarget, "Terminal dimension owner changed project={} terminal={} owner={}", e.project_id,
               e.terminal_id, e.owner);
  }
  void operator()(const cloud::TerminalRenamed& e) const {
    log::debug(kTarget, "Terminal renamed project={} terminal={} title={}", e.project_id, e.terminal_id,
               e.title);
  }
  void operator()(const cloud::TerminalReordered& e) const {
    log::debug(kTarget, "Terminal tabs reordered project={}", e.scope_id);
  }
  void operator()(const cloud::ScheduleFired& e) const {
    log::info(kTarget, "Scheduled task fired schedule_id={} work_item_id={} run_id={}", e.schedule_id,
              e.work_item_id, e.run_id);
  }
  void operator()(const cloud::ScheduleUpdated& e) const {
    log::info(kTarget, "Schedule updated schedule={}", json_text(e.payload));
  }
  void operator()(const cloud::ScheduleRunUpdated& e) const {
    std::optional<std::string> finished;
    if (e.finished_at) finished = core::format_rfc3339(*e.finished_at);
    log::info(
        kTarget,
        "Routine run updated schedule_id={} run_id={} work_item_id={} status={} finished_at={} error={} "
        "summary={} session_name={}",
        e.schedule_id, e.run_id, core::optional_text(e.work_item_id), e.status, core::optional_text(finished),
        core::optional_text(e.error), core::optional_text(e.summary), e.session_name);
  }
  void operator()(const cloud::RoutineRunFailed& e) const {
    log::warn(kTarget,
              "Routine run failed source={} schedule_id={} assistant_id={} name={} error={} phase={} "
              "occurred_at_ms={} instruction_file={}",
              e.source, core::optional_text(e.schedule_id), core::optional_text(e.assistant_id), e.name,
              e.error, e.phase, e.occurred_at_ms, core::optional_text(e.instruction_file));
  }
  void operator()(const cloud::AssistantCreated& e) const {
    log::info(kTarget, "Personal AI assistant created assistant={}", json_text(e.payload));
  }
  void operator()(const cloud::AssistantUpdated& e) const {
    log::info(kTarget, "Personal AI assistant updated assistant={}", json_text(e.payload));
  }
  void operator()(const cloud::AssistantDeleted& e) const {
    log::info(kTarget, "Personal AI assistant deleted assistant_id={}", e.assistant_id);
  }
  void operator()(const cloud::AssistantWakeStarted& e) const {
    log::info(kTarget, "Personal AI assistant wake started assistant_id={} trigger={}", e.assistant_id,
              e.trigger);
  }
  void operator()(const cloud::AssistantWakeCompleted& e) const {
    log::info(kTarget, "Personal AI assistant wake completed assistant_id={}", e.assistant_id);
  }
  void operator()(const cloud::AssistantChannelMessage& e) const {
    log::debug(kTarget, "Personal AI assistant channel message assistant_id={} message={}", e.assistant_id,
               json_text(e.message));
  }
  void operator()(const cloud::AssistantChatMessageRead& e) const {
    log::debug(kTarget,
               "Personal AI assistant chat message read assistant_id={} message_sequences={} read_at={}",
               e.assistant_id, core::dump_json(nlohmann::json(e.message_sequences)), e.read_at);
  }
  void operator()(const cloud::ChannelReadStateSnapshot&) const {
    log::debug(kTarget, "Chat read-watermark snapshot hydrated from server");
  }
  void operator()(const cloud::ChannelReadStateUpdated& e) const {
    log::debug(kTarget, "Chat read watermark advanced on another device payload={}", json_text(e.payload));
  }
  void operator()(const cloud::AssistantActivity& e) const {
    log::debug(kTarget, "Personal AI assistant activity changed assistant_id={} activity={}", e.assistant_id,
               activity_text(e.activity));
  }
  void operator()(const cloud::VisibilitySync& e) const {
    log::info(kTarget, "Visibility sync received payload={}", json_text(e.payload));
  }
  void operator()(const cloud::VisibilityUpdated& e) const {
    log::info(kTarget, "Visibility updated payload={}", json_text(e.payload));
  }
  void operator()(const cloud::BoardChanged& e) const {
    log::debug(kTarget, "Board changed payload={}", json_text(e.payload));
  }
  void operator()(const cloud::TaskChanged& e) const {
    log::debug(kTarget, "Task changed payload={}", json_text(e.payload));
  }
  void operator()(const cloud::BoardMemberChanged& e) const {
    log::debug(kTarget, "Board member changed payload={}", json_text(e.payload));
  }
  void operator()(const cloud::TopicHostBindingChanged& e) const {
    log::debug(kTarget, "Topic-host binding changed payload={}", json_text(e.payload));
  }
  void operator()(const cloud::GovernanceSync& e) const {
    log::info(kTarget, "Governance sync received payload={}", json_text(e.payload));
  }
  void operator()(const cloud::AgentsUpdated&) const {
    log::debug(kTarget, "CloudStateEvent: AgentsUpdated");
  }
  void operator()(const cloud::ProjectsUpdated&) const {
    log::debug(kTarget, "CloudStateEvent: ProjectsUpdated");
  }
  void operator()(const cloud::TerminalPresetsUpdated&) const {
    log::debug(kTarget, "CloudStateEvent: TerminalPresetsUpdated");
  }
  void operator()(const cloud::ProviderUsageUpdated&) const {
    log::debug(kTarget, "CloudStateEvent: ProviderUsageUpdated");
  }
  // Requests meant for a window: the daemon has none.
  void operator()(const cloud::EmulatorRevealRequested&) const {}
  void operator()(const cloud::EditorOpenRequested&) const {}
  void operator()(const cloud::DebugBreakpointsRequested&) const {}
};

}  // namespace

void log_cloud_state_event(const cloud::CloudStateEvent& event) {
  std::visit(EventLogger{}, event);
}

CloudStateSubscriber::CloudStateSubscriber(core::OneShotSender<ShutdownSignal> shutdown,
                                           std::shared_ptr<cloud::SharedRelayConnection> relay,
                                           std::shared_ptr<engine::host::TelemetryClient> telemetry)
    : shutdown_(std::move(shutdown)), relay_(std::move(relay)), telemetry_(std::move(telemetry)) {}

void CloudStateSubscriber::refresh_identity() {
  if (!relay_) return;
  auto guard = relay_->lock->read();
  auto reply = relay_->connection.connected_info();
  if (reply && telemetry_) telemetry_->set_cloud_identity(reply->tenant_id, reply->host_id);
}

bool CloudStateSubscriber::handle(Result<cloud::CloudStateEvent, core::RecvError> received) {
  if (!received) {
    if (received.error().kind == core::RecvError::Kind::Lagged) {
      log::warn(kTarget, "Cloud state subscriber lagged dropped={}", received.error().missed);
      return true;
    }
    log::info(kTarget, "Cloud state channel closed");
    shutdown_.reset();
    return false;
  }
  const auto& event = *received;
  if (const auto* revoked = std::get_if<cloud::HostRevoked>(&event); revoked && shutdown_) {
    auto sender = std::move(*shutdown_);
    shutdown_.reset();
    (void)sender.send(ShutdownSignal::host_revoked(revoked->reason));
  }
  if (const auto* state = std::get_if<cloud::ConnectionState>(&event); state && state->state == "connected") {
    refresh_identity();
  }
  log_cloud_state_event(event);
  return true;
}

void start_cloud_state_subscriber(core::Runtime& runtime, CloudStateSubscriber subscriber,
                                  core::BroadcastReceiver<cloud::CloudStateEvent> receiver) {
  core::spawn_detached(
      runtime,
      [](CloudStateSubscriber subscriber,
         core::BroadcastReceiver<cloud::CloudStateEvent> receiver) -> boost::asio::awaitable<void> {
        while (subscriber.handle(co_await core::async_recv(receiver))) {
        }
      }(std::move(subscriber), std::move(receiver)));
}

}  // namespace tavrin::cli::daemon

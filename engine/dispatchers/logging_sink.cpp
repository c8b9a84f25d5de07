#include "engine/dispatchers/logging_sink.hpp"

#include <fmt/core.h>

#include "core/log.hpp"

namespace tavrin::engine::dispatchers {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The work item an event belongs to, for the kinds whose line names one.
std::optional<core::Uuid> logged_work_item(const EngineEvent& event) {
  return std::visit(
      Overloaded{
          [](const WorkItemEvent& e) -> std::optional<core::Uuid> {
            return std::visit(Overloaded{[](const WorkItemCreated& c) { return c.work_item.id; },
                                         [](const WorkItemUpdated& u) { return u.work_item.id; },
                                         [](const WorkItemArchived& a) { return a.work_item_id; }},
                              e);
          },
          [](const SessionEvent& e) -> std::optional<core::Uuid> { return e.work_item_id; },
          [](const AssistantEvent& e) -> std::optional<core::Uuid> {
            if (const auto* started = std::get_if<AssistantWakeStarted>(&e)) return started->work_item_id;
            if (const auto* completed = std::get_if<AssistantWakeCompleted>(&e))
              return completed->work_item_id;
            return std::nullopt;
          },
          [](const AgentFileActivity& e) -> std::optional<core::Uuid> { return e.work_item_id; },
          [](const auto&) -> std::optional<core::Uuid> { return std::nullopt; },
      },
      event.kind());
}

}  // namespace

std::string dispatch_line(const EngineEvent& event) {
  if (const auto* run = std::get_if<OrchestrationRunUpdated>(&event.kind())) {
    return fmt::format(
        "dispatching orchestration event event={} run_id={} coordinator_work_item_id={} revision={} "
        "status={}",
        event.window_name(), run->run_id.to_string(),
        run->coordinator_work_item_id ? "Some(" + run->coordinator_work_item_id->to_string() + ")" : "None",
        run->revision, orchestration_status_name(run->status));
  }
  if (auto work_item = logged_work_item(event))
    return fmt::format("dispatching event event={} work_item_id={}", event.window_name(),
                       work_item->to_string());
  return fmt::format("dispatching event event={}", event.window_name());
}

Result<void, EmitError> LoggingSink::emit(EngineEvent event) {
  // The level test first: nothing is formatted when info is off.
  if (log::enabled(log::Level::Info, kDispatchTarget))
    log::write(log::Level::Info, kDispatchTarget, dispatch_line(event));
  return {};
}

}  // namespace tavrin::engine::dispatchers

#include "engine/sessions/launch/harness_alignment.hpp"

#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_lifecycle";

// One call under the process lock on a thread of its own: the lock may be
// held by a turn for as long as the agent takes to answer it.
template <class Call>
void start_alignment(std::shared_ptr<ProcessState> state, std::shared_ptr<adapters::AgentAdapter> adapter,
                     std::string value, std::string_view what, Call call) {
  std::thread([state = std::move(state), adapter = std::move(adapter), value = std::move(value), what,
               call = std::move(call)] {
    const std::string correlation = core::Uuid::new_v4().to_string();
    core::LockGuard turn_lock = state->lock->lock();
    if (!state->process) return;
    if (auto done = call(*adapter, *state->process, value, correlation); !done) {
      log::warn(kTarget, "ACP resume {} alignment to '{}' failed: {} (correlation_id={})", what, value,
                done.error().display(), correlation);
    }
  }).detach();
}

}  // namespace

void align_harness_mode(std::shared_ptr<ProcessState> state, std::shared_ptr<adapters::AgentAdapter> adapter,
                        std::string mode) {
  start_alignment(std::move(state), std::move(adapter), std::move(mode), "mode",
                  [](adapters::AgentAdapter& a, adapters::ManagedProcess& p, const std::string& v,
                     const std::string& correlation) { return a.set_permission_mode(p, v, correlation); });
}

void align_harness_model(std::shared_ptr<ProcessState> state, std::shared_ptr<adapters::AgentAdapter> adapter,
                         std::string model) {
  start_alignment(
      std::move(state), std::move(adapter), std::move(model), "model",
      [](adapters::AgentAdapter& a, adapters::ManagedProcess& p, const std::string& v,
         const std::string& correlation) { return a.set_model(p, adapters::ModelChoice{v}, correlation); });
}

}  // namespace tavrin::engine::sessions::launch

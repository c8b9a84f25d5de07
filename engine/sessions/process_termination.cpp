#include "engine/sessions/process_termination.hpp"

#include <csignal>

#include "adapters/managed_process.hpp"

namespace tavrin::engine::sessions {

void terminate_process_gracefully(adapters::ManagedProcess& process, std::chrono::milliseconds grace) {
  core::Child& child = process.child();
  if (auto sent = child.signal_group(SIGTERM);
      !sent && sent.error().kind == core::ProcessError::Kind::NoOwnGroup)
    (void)child.signal(SIGTERM);
  auto exited = child.wait_for(grace);
  if (exited && *exited) return;
  (void)child.kill();
  (void)child.wait();
}

}  // namespace tavrin::engine::sessions

#pragma once

// After a resume the harness may report a permission mode or model other than
// the one the session settled on. These tasks bring it in line in the
// background: each waits for the process lock (so it never interleaves with a
// turn), makes one adapter call tied to a fresh correlation id (the id the
// agent echoes when it confirms or refuses the change), and logs a failure
// with that id. The caller never waits for them.

#include <memory>
#include <string>

#include "adapters/traits.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine::sessions::launch {

/// Starts the task that switches the harness to permission mode `mode`.
/// Failure is logged at warning level: "ACP resume mode alignment to '{}'
/// failed: {} (correlation_id={})".
void align_harness_mode(std::shared_ptr<ProcessState> state, std::shared_ptr<adapters::AgentAdapter> adapter,
                        std::string mode);

/// Starts the task that switches the harness to `model`. Failure is logged at
/// warning level: "ACP resume model alignment to '{}' failed: {} (correlation_id={})".
void align_harness_model(std::shared_ptr<ProcessState> state, std::shared_ptr<adapters::AgentAdapter> adapter,
                         std::string model);

}  // namespace tavrin::engine::sessions::launch
